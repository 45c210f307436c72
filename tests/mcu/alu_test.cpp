// Data operations and the flag rule, against tables of cases and, for the
// byte forms, against arithmetic done independently on whole numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mcu/alu.h"
#include "mcu/mcu.h"

namespace {

// Checks the arithmetic core by calling it directly and comparing the result and the status word
// with known answers. The status word is a local variable that the call reads for carry and
// rewrites, so it is loaded before each call and inspected after it. Hand-picked rows cover edge
// cases, and two loops then sweep many operands against sums worked out in plain int arithmetic.
// The last test works on the global reg[SR] instead, which it loads before each set_flags call.
constexpr uint16_t C = SR_C, Z = SR_Z, N = SR_N, V = SR_V;

// Shows all sixteen bits in hex plus the letters of the flags that are set, so comparing two
// strings is as strict as comparing the numbers. C | Z comes out as 0003[ZC].
std::string flag_names(uint16_t sr) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04X[%s%s%s%s]", sr, sr & V ? "V" : "", sr & N ? "N" : "",
                sr & Z ? "Z" : "", sr & C ? "C" : "");
  return buf;
}

// In byte rows the operands may carry junk above bit 7, which must not matter, and the full 16-bit
// return value is compared, so its upper byte must be zero: mov_b turns 0xABCD into 0x00CD. CMP
// and BIT rows list a result too, because the function returns one.
struct DoubleRow {
  const char* name;
  unsigned op;
  int byte;
  uint16_t dst, src;
  uint16_t sr_in;
  uint16_t result;
  uint16_t sr_out;
};

// googletest finds this through the type's namespace and prints the row's name on failure; without
// it the row would appear as raw bytes.
void PrintTo(const DoubleRow& row, std::ostream* os) { *os << row.name; }

class DoubleOps : public ::testing::TestWithParam<DoubleRow> {};

TEST_P(DoubleOps, ResultAndFlags) {
  const DoubleRow& row = GetParam();
  uint16_t sr = row.sr_in;
  EXPECT_EQ(alu_double_op(row.op, row.byte, row.dst, row.src, sr), row.result);
  EXPECT_EQ(flag_names(sr), flag_names(row.sr_out));
}

// Bits outside C, Z, N, V (0x00F8) are set in some rows to show they survive.
INSTANTIATE_TEST_SUITE_P(
    Alu, DoubleOps,
    ::testing::Values(
        DoubleRow{"add_b_80_80", OP_ADD, 1, 0x80, 0x80, 0, 0x00, C | Z | V},
        DoubleRow{"add_7fff_1", OP_ADD, 0, 0x7FFF, 0x0001, 0, 0x8000, N | V},
        DoubleRow{"add_ffff_1", OP_ADD, 0, 0xFFFF, 0x0001, 0, 0x0000, C | Z},
        DoubleRow{"add_keeps_other_bits", OP_ADD, 0, 1, 2, 0x00F8 | C | V, 3, 0x00F8},
        DoubleRow{"add_ignores_carry_in", OP_ADD, 0, 1, 2, C, 3, 0},
        DoubleRow{"add_negatives_overflow", OP_ADD, 0, 0x8000, 0xFFFF, 0, 0x7FFF, C | V},
        DoubleRow{"add_b_high_bytes_ignored", OP_ADD, 1, 0x12FF, 0x3401, 0, 0x00, C | Z},
        DoubleRow{"addc_carry_in", OP_ADDC, 0, 0x1000, 0x0234, C, 0x1235, 0},
        DoubleRow{"addc_carry_chain", OP_ADDC, 0, 0xFFFF, 0x0000, C, 0x0000, C | Z},
        DoubleRow{"addc_b_overflow_by_carry", OP_ADDC, 1, 0x7F, 0x00, C, 0x80, N | V},
        DoubleRow{"sub_0_1", OP_SUB, 0, 0x0000, 0x0001, 0, 0xFFFF, N},
        DoubleRow{"sub_7fff_ffff", OP_SUB, 0, 0x7FFF, 0xFFFF, 0, 0x8000, N | V},
        DoubleRow{"sub_equal", OP_SUB, 0, 0x1234, 0x1234, N | V, 0x0000, C | Z},
        DoubleRow{"sub_ignores_carry_in", OP_SUB, 0, 5, 3, 0, 2, C},
        DoubleRow{"sub_b_80_1", OP_SUB, 1, 0x80, 0x01, 0, 0x7F, C | V},
        DoubleRow{"subc_no_carry", OP_SUBC, 0, 5, 1, 0, 3, C},
        DoubleRow{"subc_carry", OP_SUBC, 0, 5, 1, C, 4, C},
        DoubleRow{"subc_borrow", OP_SUBC, 0, 0, 0, 0, 0xFFFF, N},
        DoubleRow{"cmp_equal", OP_CMP, 0, 0x4321, 0x4321, 0, 0x4321 - 0x4321, Z | C},
        DoubleRow{"cmp_less_unsigned", OP_CMP, 0, 0x0001, 0x0002, 0, 0xFFFF, N},
        DoubleRow{"cmp_b_signed_overflow", OP_CMP, 1, 0x80, 0x01, 0, 0x7F, C | V},
        DoubleRow{"dadd_b_99_01", OP_DADD, 1, 0x99, 0x01, 0, 0x00, C | Z},
        DoubleRow{"dadd_b_99_99_c", OP_DADD, 1, 0x99, 0x99, C, 0x99, C | N},
        DoubleRow{"dadd_0099_0001", OP_DADD, 0, 0x0099, 0x0001, 0, 0x0100, 0},
        DoubleRow{"dadd_9999_0001", OP_DADD, 0, 0x9999, 0x0001, 0, 0x0000, C | Z},
        DoubleRow{"dadd_1234_5678_c", OP_DADD, 0, 0x1234, 0x5678, C, 0x6913, 0},
        DoubleRow{"dadd_5000_3000_sign", OP_DADD, 0, 0x5000, 0x3000, 0, 0x8000, N | V},
        // Not decimal digits: each step compares the running total.
        DoubleRow{"dadd_b_0f_01", OP_DADD, 1, 0x0F, 0x01, 0, 0x16, 0},
        DoubleRow{"dadd_b_aa_aa", OP_DADD, 1, 0xAA, 0xAA, 0, 0xBA, C | N},
        DoubleRow{"and_zero", OP_AND, 0, 0xF0F0, 0x0F0F, C | V, 0x0000, Z},
        DoubleRow{"and_sign", OP_AND, 0, 0x8001, 0xFFFF, 0, 0x8001, N | C},
        DoubleRow{"and_b", OP_AND, 1, 0x12F3, 0x0F0F, 0, 0x03, C},
        DoubleRow{"bit_b_8", OP_BIT, 1, 0x08, 0x08, V, 0x08, C},
        DoubleRow{"xor_8000_8000", OP_XOR, 0, 0x8000, 0x8000, 0, 0x0000, Z | V},
        DoubleRow{"xor_b_sign", OP_XOR, 1, 0x80, 0x7F, 0, 0xFF, N | C},
        DoubleRow{"xor_b_both_negative", OP_XOR, 1, 0xC0, 0x80, 0, 0x40, C | V},
        DoubleRow{"mov_keeps_flags", OP_MOV, 0, 0x1111, 0x0000, C | Z | N | V, 0x0000,
                  C | Z | N | V},
        DoubleRow{"mov_b", OP_MOV, 1, 0x1111, 0xABCD, 0, 0x00CD, 0},
        DoubleRow{"bic_keeps_flags", OP_BIC, 0, 0x1234, 0x00FF, C | N, 0x1200, C | N},
        DoubleRow{"bic_b", OP_BIC, 1, 0xFFFF, 0x0001, 0, 0x00FE, 0},
        DoubleRow{"bis_keeps_flags", OP_BIS, 0, 0xFF00, 0x0001, Z, 0xFF01, Z},
        DoubleRow{"bis_b", OP_BIS, 1, 0xFF00, 0x0001, 0, 0x0001, 0}),
    [](const ::testing::TestParamInfo<DoubleRow>& row) { return std::string(row.param.name); });

struct SingleRow {
  const char* name;
  unsigned code;
  uint16_t v;
  uint16_t sr_in;
  uint16_t result;
  uint16_t sr_out;
};

void PrintTo(const SingleRow& row, std::ostream* os) { *os << row.name; }

class SingleOps : public ::testing::TestWithParam<SingleRow> {};

// In rrc_b_01_c the incoming C moves into bit 7, giving 0x80, and the 1 shifted out of bit 0
// becomes the new C.
TEST_P(SingleOps, ResultAndFlags) {
  const SingleRow& row = GetParam();
  uint16_t sr = row.sr_in;
  EXPECT_EQ(alu_single_op(row.code, row.v, sr), row.result);
  EXPECT_EQ(flag_names(sr), flag_names(row.sr_out));
}

// The row name becomes part of the test name, so it has to be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Alu, SingleOps,
    ::testing::Values(
        SingleRow{"rrc_b_01_c", OP1_RRC_B, 0x01, C, 0x80, C | N},
        SingleRow{"rrc_b_ignores_high_byte", OP1_RRC_B, 0xFF02, 0, 0x01, 0},
        SingleRow{"rrc_0001_no_c", OP1_RRC, 0x0001, V, 0x0000, C | Z},
        SingleRow{"rrc_8000_c", OP1_RRC, 0x8000, C, 0xC000, N},
        SingleRow{"rra_8001", OP1_RRA, 0x8001, 0, 0xC000, C | N},
        SingleRow{"rra_ignores_c", OP1_RRA, 0x0002, C | V, 0x0001, 0},
        SingleRow{"rra_b_81", OP1_RRA_B, 0x0081, 0, 0x00C0, C | N},
        SingleRow{"rra_b_01", OP1_RRA_B, 0x0001, 0, 0x0000, C | Z},
        SingleRow{"sxt_1280", OP1_SXT, 0x1280, 0, 0xFF80, N | C},
        SingleRow{"sxt_ff00", OP1_SXT, 0xFF00, C | N | V, 0x0000, Z},
        SingleRow{"sxt_007f", OP1_SXT, 0x007F, 0, 0x007F, C},
        SingleRow{"swpb_keeps_flags", OP1_SWPB, 0x1234, C | Z | N | V | 0x00F8, 0x3412,
                  C | Z | N | V | 0x00F8}),
    [](const ::testing::TestParamInfo<SingleRow>& row) { return std::string(row.param.name); });

// Every byte operand pair and carry, against the sum computed as whole numbers:
// C is the carry out (no borrow for subtraction), V the signed range being left.
TEST(AluByteArithmetic, MatchesWholeNumberArithmetic) {
  int failures = 0;
  // Five operations, 65,536 operand pairs and two carries make 655,360 calls. CMP must return the
  // same difference and flags as SUB.
  for (unsigned op : {OP_ADD, OP_ADDC, OP_SUB, OP_SUBC, OP_CMP}) {
    for (int dst = 0; dst < 256; ++dst) {
      for (int src = 0; src < 256; ++src) {
        for (int c = 0; c < 2; ++c) {
          const bool sub = op == OP_SUB || op == OP_SUBC || op == OP_CMP;
          // The carry that enters the sum: the input flag for ADDC and SUBC, a fixed 0 for ADD, a
          // fixed 1 for SUB and CMP. In a subtraction 1 means no borrow, so SUBC of 1 from 5 with
          // C clear gives 3.
          const int cin = op == OP_ADDC || op == OP_SUBC ? c : (sub ? 1 : 0);
          const int sdst = static_cast<int8_t>(dst), ssrc = static_cast<int8_t>(src);
          int u, s;
          bool carry;
          if (sub) {
            // For 0 - 1 without a borrow u is -1, which leaves C clear and masks to 0xFF below.
            u = dst - src - (1 - cin);
            s = sdst - ssrc - (1 - cin);
            carry = u >= 0;
          } else {
            u = dst + src + cin;
            s = sdst + ssrc + cin;
            carry = u > 0xFF;
          }
          const uint16_t result = static_cast<uint16_t>(u & 0xFF);
          // ADDC of 0x7F and 0 with C set gives s = 128, outside the signed byte range, so N and V
          // are wanted. No other bit is, so a stray one also fails the comparison.
          const uint16_t want = static_cast<uint16_t>(
              (carry ? C : 0) | (result == 0 ? Z : 0) | (result & 0x80 ? N : 0) |
              (s < -128 || s > 127 ? V : 0));
          uint16_t sr = static_cast<uint16_t>(c ? C : 0);
          const uint16_t got = alu_double_op(op, 1, static_cast<uint16_t>(dst),
                                             static_cast<uint16_t>(src), sr);
          // The right side runs only on a mismatch, so failures counts each wrong case while only
          // the first five print a message.
          if ((got != result || sr != want) && failures++ < 5) {
            ADD_FAILURE() << "op " << op << " dst " << dst << " src " << src << " C " << c
                          << ": got " << got << " " << flag_names(sr) << ", want " << result
                          << " " << flag_names(want);
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Packs decimal digits into nibbles, units lowest: 1234 with four digits becomes 0x1234, and 7
// with two becomes 0x07. Digits beyond the requested count are dropped, and n must not be
// negative.
uint16_t to_bcd(int n, int digits) {
  uint16_t v = 0;
  for (int i = 0; i < digits; ++i, n /= 10) v = static_cast<uint16_t>(v | (n % 10) << (4 * i));
  return v;
}

// Decimal addition of valid digits: the decimal sum, with C the carry out.
TEST(AluDecimal, ValidDigitsAddAsDecimalNumbers) {
  int failures = 0;
  auto check = [&](int byte, int a, int b, int c) {
    const int digits = byte ? 2 : 4;
    const int limit = byte ? 100 : 10000;
    const int sum = a + b + c;
    const uint16_t result = to_bcd(sum % limit, digits);
    const uint16_t sign = byte ? 0x80 : 0x8000;
    uint16_t sr = static_cast<uint16_t>(c ? C : 0);
    const uint16_t got = alu_double_op(OP_DADD, byte, to_bcd(a, digits), to_bcd(b, digits), sr);
    // V is left out here; the dadd rows of the table compare it as part of the whole status word.
    const bool ok = got == result && ((sr & C) != 0) == (sum >= limit) &&
                    ((sr & Z) != 0) == (result == 0) && ((sr & N) != 0) == ((result & sign) != 0);
    if (!ok && failures++ < 5) {
      ADD_FAILURE() << (byte ? "DADD.B " : "DADD ") << a << " + " << b << " + " << c << ": got "
                    << std::hex << got << " " << flag_names(sr);
    }
  };
  for (int a = 0; a < 100; ++a)
    for (int b = 0; b < 100; ++b)
      for (int c = 0; c < 2; ++c) check(1, a, b, c);
  // A full sweep would take 200 million calls. Steps of 7 and 13 cut that to about 2.2 million,
  // and since neither shares a factor with 10, the units digits still take all ten values.
  for (int a = 0; a < 10000; a += 7)
    for (int b = 0; b < 10000; b += 13)
      for (int c = 0; c < 2; ++c) check(0, a, b, c);
  // Neither step lands on 9999, so the largest sums are added here.
  for (int c = 0; c < 2; ++c) check(0, 9999, 9999, c);
  EXPECT_EQ(failures, 0);
}

struct FlagRow {
  uint16_t sr_in;
  uint16_t value, negative, carry, overflow;
  uint16_t sr_out;
};

TEST(SetFlags, EachArgumentOnlyTestedForZero) {
  // The third row starts with all four flags set and ends with none, so old flags must be cleared.
  // The last passes the value 0x8000 with negative 0: N has to come from its argument, not from
  // the value's top bit.
  constexpr FlagRow rows[] = {
      {0x0000, 0x0000, 0, 0, 0, Z},
      {0x0000, 0x1234, 0x8000, 0x0100, 0x0001, N | C | V},
      {0x01FF, 0x0001, 0, 0, 0, 0x00F8},
      {0x00F8, 0x0000, 0x0080, 0x4000, 0x0002, 0x00F8 | Z | N | C | V},
      {0xFE00, 0x8000, 0, 1, 0, 0xFE00 | C},
  };
  for (const FlagRow& row : rows) {
    reg[SR] = row.sr_in;
    EXPECT_EQ(set_flags(row.value, row.negative, row.carry, row.overflow), row.value);
    EXPECT_EQ(flag_names(reg[SR]), flag_names(row.sr_out));
  }
}

}  // namespace
