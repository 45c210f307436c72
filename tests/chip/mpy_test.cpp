// The multiplier through its registers: every mode, the signed operations and
// SUMEXT, accumulation, 8-bit operands and the first operand's one register.
#include <gtest/gtest.h>

#include <vector>

#include "chip/mpy.h"
#include "tests/chip/io_access.h"

namespace {

using namespace chiptest;

constexpr uint16_t MPY_ = 0x130, MPYS_ = 0x132, MAC_ = 0x134, MACS_ = 0x136, OP2_ = 0x138;
constexpr uint16_t RESLO_ = 0x13A, RESHI_ = 0x13C, SUMEXT_ = 0x13E;

struct MpyCase {
  const char* name;
  uint32_t acc;      // RESHI:RESLO before
  uint16_t op1_reg;  // MPY, MPYS, MAC or MACS
  uint16_t op1, op2;
  uint32_t result;   // RESHI:RESLO after
  uint16_t sumext;
};

void PrintTo(const MpyCase& c, std::ostream* os) { *os << c.name; }

class Mpy : public ::testing::TestWithParam<MpyCase> {
 protected:
  void SetUp() override { fresh_chip("msp430f149", {mpy_attach}); }
};

TEST_P(Mpy, Result) {
  const MpyCase& c = GetParam();
  wr16(RESLO_, static_cast<uint16_t>(c.acc));
  wr16(RESHI_, static_cast<uint16_t>(c.acc >> 16));
  wr16(c.op1_reg, c.op1);
  wr16(OP2_, c.op2);
  EXPECT_EQ(static_cast<uint32_t>(rd16(RESHI_)) << 16 | rd16(RESLO_), c.result);
  EXPECT_EQ(rd16(SUMEXT_), c.sumext);
  EXPECT_EQ(mem_word(SUMEXT_), c.sumext);  // the debugger's view
  EXPECT_EQ(rd16(OP2_), c.op2);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Mpy,
    ::testing::Values(
        MpyCase{"MpyUnsigned", 0x12345678, MPY_, 0xFFFF, 0xFFFF, 0xFFFE0001, 0x0000},
        MpyCase{"MpyIgnoresAccumulator", 0x12345678, MPY_, 3, 5, 0x0000000F, 0x0000},
        MpyCase{"MpysNegative", 0, MPYS_, 0xFFFF, 2, 0xFFFFFFFE, 0xFFFF},
        MpyCase{"MpysBothNegative", 0, MPYS_, 0x8000, 0x8000, 0x40000000, 0x0000},
        MpyCase{"MpysMostNegative", 0, MPYS_, 0x8000, 0x7FFF, 0xC0008000, 0xFFFF},
        MpyCase{"MpysZeroIsPositive", 0, MPYS_, 0xFFFF, 0, 0x00000000, 0x0000},
        MpyCase{"MacAdds", 0x0001FFFF, MAC_, 2, 1, 0x00020001, 0x0000},
        MpyCase{"MacCarry", 0xFFFFFFFF, MAC_, 1, 1, 0x00000000, 0x0001},
        MpyCase{"MacUnsignedLarge", 0x80000000, MAC_, 0xFFFF, 0xFFFF, 0x7FFE0001, 0x0001},
        // The signed accumulate that an unsigned multiplier gets wrong
        // (0x0637F8EC): -2 x 18 added to 0x0625F910.
        MpyCase{"MacsNegativeProduct", 0x0625F910, MACS_, 0xFFFE, 0x0012, 0x0625F8EC, 0x0000},
        MpyCase{"MacsNegativeSum", 0x00000010, MACS_, 0xFFFF, 0x0020, 0xFFFFFFF0, 0xFFFF},
        // Overflow and underflow: the low 32 bits wrap, SUMEXT keeps the
        // true sign.
        MpyCase{"MacsOverflow", 0x80000000, MACS_, 0xFFFF, 1, 0x7FFFFFFF, 0xFFFF},
        MpyCase{"MacsUnderflow", 0x7FFFFFFF, MACS_, 1, 1, 0x80000000, 0x0000}),
    case_name<MpyCase>);

TEST(MpyRegisters, ByteOperandsAreZeroExtended) {
  fresh_chip("msp430f149", {mpy_attach});
  wr16(MPY_, 0xABCD);
  wr8(MPY_, 0x80);
  EXPECT_EQ(rd16(MPY_), 0x0080);
  wr8(OP2_, 0x03);
  EXPECT_EQ(rd16(RESLO_), 0x0180);
  EXPECT_EQ(rd16(RESHI_), 0x0000);
}

TEST(MpyRegisters, FirstOperandIsOneRegisterAndOp2Repeats) {
  fresh_chip("msp430f149", {mpy_attach});
  wr16(MACS_, 0xFFFF);
  for (const uint16_t a : {MPY_, MPYS_, MAC_, MACS_}) EXPECT_EQ(rd16(a), 0xFFFF);
  wr16(RESLO_, 0);
  wr16(RESHI_, 0);
  wr16(OP2_, 3);
  wr16(OP2_, 3);  // accumulates again with the same first operand
  EXPECT_EQ(rd16(RESLO_), 0xFFFA);
  EXPECT_EQ(rd16(RESHI_), 0xFFFF);
  EXPECT_EQ(rd16(SUMEXT_), 0xFFFF);
}

TEST(MpyRegisters, SumextIsReadOnlyAndPucKeepsEverything) {
  fresh_chip("msp430f149", {mpy_attach});
  wr16(MPYS_, 0xFFFF);
  wr16(OP2_, 1);
  wr16(SUMEXT_, 0x1234);
  EXPECT_EQ(rd16(SUMEXT_), 0xFFFF);
  io_reset_all(RESET_PUC);
  EXPECT_EQ(rd16(RESLO_), 0xFFFF);
  wr16(OP2_, 2);  // still MPYS after the PUC
  EXPECT_EQ(rd16(RESLO_), 0xFFFE);
  EXPECT_EQ(rd16(SUMEXT_), 0xFFFF);
  io_reset_all(RESET_POR);
  EXPECT_EQ(rd16(RESLO_), 0x0000);
  EXPECT_EQ(rd16(MPY_), 0x0000);
}

}  // namespace
