// The flash controller through FCTL1-3 and its write hook as the bus calls
// it: operation times in timing-generator cycles, BUSY and WAIT, the CPU held
// for code in flash, erase extents, block writes, the password, LOCK and
// ACCVIFG with its NMI.
#include <gtest/gtest.h>

#include <vector>

#include "chip/flash.h"
#include "chip/sfr.h"
#include "tests/chip/io_access.h"

namespace {

using namespace chiptest;

constexpr uint16_t FCTL1_ = 0x0128, FCTL2_ = 0x012A, FCTL3_ = 0x012C;
constexpr uint16_t BUSY_ = 0x01, KEYV_ = 0x02, ACCVIFG_ = 0x04, WAIT_ = 0x08, LOCK_ = 0x10;
constexpr uint64_t MCLK_PS = 1000000;    // 1 MHz
constexpr uint64_t SMCLK_PS = 250000;    // 4 MHz
constexpr uint16_t PC_FLASH = 0xC000, PC_RAM = 0x0400;

std::vector<int> resets;
void record_reset(int kind) {
  resets.push_back(kind);
  io_reset_all(kind);
}

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resets.clear();
    io_reset = record_reset;
    clock_period[CLK_MCLK] = MCLK_PS;
    clock_period[CLK_SMCLK] = SMCLK_PS;
    clock_period[CLK_ACLK] = 30517578;
    d = &fresh_chip("msp430f149", {sfr_attach, flash_attach});
    std::memset(memory + 0x1000, 0xFF, 0x10000 - 0x1000);
    io_cpu_clock(MCLK_PS);
  }
  void TearDown() override { io_reset = nullptr; }
  void at(SimTime t) {
    io_time_advance(t);
    sched_run_due();
  }
  // A CPU write into flash as the bus makes it.
  void store(uint16_t addr, uint16_t value, bool byte = false) {
    ASSERT_NE(io_flash_write, nullptr);
    if (!io_flash_write(addr, byte, value)) return;
    if (byte) {
      memory[addr] = static_cast<uint8_t>(value);
    } else {
      mem_set_word(addr, value);
    }
  }
  void unlock(uint16_t fctl1_low, uint16_t fctl2_low = 0x42) {
    wr16(FCTL2_, 0xA500 | fctl2_low);
    wr16(FCTL3_, 0xA500);
    wr16(FCTL1_, 0xA500 | fctl1_low);
  }
  uint16_t nmi_bit() const { return static_cast<uint16_t>(1u << d->vector[IS_NMI]); }
  const Device* d = nullptr;
};

TEST_F(FlashTest, ResetValuesAndReadback) {
  EXPECT_EQ(rd16(FCTL1_), 0x9600);
  EXPECT_EQ(rd16(FCTL2_), 0x9642);
  EXPECT_EQ(rd16(FCTL3_), 0x9618);
  wr16(FCTL1_, 0xA540);
  EXPECT_EQ(rd16(FCTL1_), 0x9640);
  wr16(FCTL2_, 0xA5C5);
  EXPECT_EQ(rd16(FCTL2_), 0x96C5);
  wr16(FCTL3_, 0xA500);
  EXPECT_EQ(rd16(FCTL3_), 0x9608);  // WAIT is the controller's
  EXPECT_EQ(mem_word(FCTL3_), 0x9608);
  io_reset_all(RESET_PUC);
  EXPECT_EQ(rd16(FCTL1_), 0x9600);
  EXPECT_EQ(rd16(FCTL2_), 0x9642);
  EXPECT_EQ(rd16(FCTL3_), 0x9618);
}

struct TimingCase {
  const char* name;
  uint8_t fctl1, fctl2;  // low bytes
  uint16_t pc, addr;
  bool byte;
  uint64_t ftg_ps;
  uint32_t ftg_cycles;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class FlashTiming : public FlashTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(FlashTiming, BusyForItsCycles) {
  const TimingCase& c = GetParam();
  unlock(c.fctl1, c.fctl2);
  at(1000 * MCLK_PS);
  reg[PC] = c.pc;
  const SimTime t0 = sim_now();
  store(c.addr, 0x1234, c.byte);
  const SimTime end = t0 + c.ftg_ps * c.ftg_cycles;
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), BUSY_);
  EXPECT_EQ(io_cpu_held_until, c.pc == PC_FLASH ? end : 0u);
  at(end - 1);
  EXPECT_EQ(rd16(FCTL3_) & BUSY_, BUSY_);
  at(end);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), WAIT_);
  EXPECT_EQ(rd16(FCTL3_) & ACCVIFG_, 0);
  EXPECT_EQ(memcon_take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Timings, FlashTiming,
    ::testing::Values(TimingCase{"WordFromFlash", 0x40, 0x42, PC_FLASH, 0x8000, false, 3 * MCLK_PS, 35},
                      TimingCase{"WordFromRam", 0x40, 0x42, PC_RAM, 0x8000, false, 3 * MCLK_PS, 35},
                      TimingCase{"ByteFromRam", 0x40, 0x42, PC_RAM, 0x8001, true, 3 * MCLK_PS, 35},
                      TimingCase{"InfoWord", 0x40, 0x42, PC_FLASH, 0x1000, false, 3 * MCLK_PS, 35},
                      TimingCase{"SegmentEraseFromFlash", 0x02, 0x42, PC_FLASH, 0x8000, false, 3 * MCLK_PS, 4819},
                      TimingCase{"SegmentEraseFromRam", 0x02, 0x42, PC_RAM, 0x8000, false, 3 * MCLK_PS, 4819},
                      TimingCase{"MassErase", 0x04, 0x42, PC_RAM, 0x8000, false, 3 * MCLK_PS, 5297},
                      TimingCase{"SmclkDiv11", 0x40, 0x8A, PC_FLASH, 0x8000, false, 11 * SMCLK_PS, 35},
                      TimingCase{"SmclkSel3Div12", 0x02, 0xCB, PC_RAM, 0x8000, false, 12 * SMCLK_PS, 4819}),
    case_name<TimingCase>);

struct EraseCase {
  const char* name;
  uint8_t fctl1;
  uint16_t addr;
  std::vector<MemRange> erased;  // everything else in 0x1000-0xFFFF keeps 0x00
};
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class FlashErase : public FlashTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(FlashErase, Extent) {
  const EraseCase& c = GetParam();
  std::memset(memory + 0x1000, 0x00, 0x10000 - 0x1000);
  unlock(c.fctl1);
  store(c.addr, 0);
  for (uint32_t a = 0x1000; a < 0x10000; ++a) {
    bool inside = false;
    for (const MemRange& r : c.erased) inside = inside || (a >= r.first && a <= r.last);
    ASSERT_EQ(memory[a], inside ? 0xFF : 0x00) << std::hex << a;
  }
  at(sim_now() + 3 * MCLK_PS * 5297);
  EXPECT_EQ(rd16(FCTL1_), 0x9600);  // ERASE and MERAS clear when done
}

INSTANTIATE_TEST_SUITE_P(
    Erases, FlashErase,
    ::testing::Values(EraseCase{"MainSegment", 0x02, 0x8123, {{0x8000, 0x81FF}}},
                      EraseCase{"LowestMainSegmentIsCut", 0x02, 0x1150, {{0x1100, 0x11FF}}},
                      EraseCase{"VectorSegment", 0x02, 0xFFFE, {{0xFE00, 0xFFFF}}},
                      EraseCase{"InfoSegmentA", 0x02, 0x1085, {{0x1080, 0x10FF}}},
                      EraseCase{"InfoSegmentB", 0x02, 0x1000, {{0x1000, 0x107F}}},
                      EraseCase{"MassKeepsInfo", 0x04, 0x8000, {{0x1100, 0xFFFF}}},
                      EraseCase{"AllWithInfo", 0x06, 0x1000, {{0x1000, 0xFFFF}}}),
    case_name<EraseCase>);

// The hold ends with the operation, so that a power-on (time from 0 again)
// does not find it.
TEST_F(FlashTest, HoldEndsWithTheOperation) {
  unlock(0x02);
  reg[PC] = PC_FLASH;
  store(0x8000, 0);
  const SimTime end = sim_now() + 3 * MCLK_PS * 4819;
  EXPECT_EQ(io_cpu_held_until, end);
  at(end);
  EXPECT_LE(io_cpu_held_until, sim_now());
  io_time_reset();
  io_reset_all(RESET_POR);
  EXPECT_EQ(io_cpu_held_until, 0u);
}

TEST_F(FlashTest, NotEnabledAndLocked) {
  reg[PC] = 0xC0DE;
  wr16(FCTL3_, 0xA500);
  store(0x8000, 0x0000);  // WRT clear
  EXPECT_EQ(memcon_take_err(), "Flash write is not enabled! (C0DE:8000)\n");
  EXPECT_EQ(mem_word(0x8000), 0xFFFF);
  EXPECT_EQ(rd16(FCTL3_) & ACCVIFG_, ACCVIFG_);
  wr16(FCTL3_, 0xA510);  // LOCK, ACCVIFG cleared
  wr16(FCTL1_, 0xA540);
  store(0x8002, 0x0000);
  EXPECT_EQ(memcon_take_err(), "Flash write is not enabled! (C0DE:8002)\n");
  EXPECT_EQ(mem_word(0x8002), 0xFFFF);
}

TEST_F(FlashTest, AccessViolationRequestsNmi) {
  unlock(0x40);
  reg[PC] = PC_RAM;
  store(0x8000, 0x1111);
  store(0x8002, 0x2222);  // while BUSY: ignored
  EXPECT_EQ(mem_word(0x8000), 0x1111);
  EXPECT_EQ(mem_word(0x8002), 0xFFFF);
  EXPECT_EQ(rd16(FCTL3_) & ACCVIFG_, ACCVIFG_);
  EXPECT_EQ(irq_pending & nmi_bit(), 0);
  wr8(SFR_IE1, SFR_ACCVIE);
  EXPECT_NE(irq_pending & nmi_bit(), 0);
  irq_accepted(IRQ_NMI);
  EXPECT_EQ(memory[SFR_IE1] & SFR_ACCVIE, 0);
  EXPECT_EQ(irq_pending & nmi_bit(), 0);
  wr16(FCTL3_, 0xA500);  // software clears it
  EXPECT_EQ(rd16(FCTL3_) & ACCVIFG_, 0);
  wr16(FCTL1_, 0xA500);  // FCTL1 while BUSY
  EXPECT_EQ(rd16(FCTL3_) & ACCVIFG_, ACCVIFG_);
  EXPECT_EQ(rd16(FCTL1_), 0x9640);
  EXPECT_TRUE(resets.empty());
}

struct KeyCase {
  const char* name;
  uint16_t addr;
  bool byte;
  uint16_t value;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class FlashKey : public FlashTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(FlashKey, ViolationIsPucWithKeyv) {
  const KeyCase& c = GetParam();
  wr16(FCTL1_, 0xA540);
  reg[PC] = 0xBEEF;
  const IoHandler* h = io_handler(c.addr);
  ASSERT_NE(h, nullptr);
  h->write(c.addr, c.byte, c.value);
  EXPECT_EQ(memcon_take_err(), "Flash key violation! (BEEF)\n");
  EXPECT_EQ(resets, std::vector<int>{RESET_PUC});
  EXPECT_EQ(rd16(FCTL1_), 0x9600);
  EXPECT_EQ(rd16(FCTL3_), 0x961A);  // KEYV survives the PUC
  wr16(FCTL3_, 0xA510);
  EXPECT_EQ(rd16(FCTL3_), 0x9618);
}

INSTANTIATE_TEST_SUITE_P(Keys, FlashKey,
                         ::testing::Values(KeyCase{"Fctl1", FCTL1_, false, 0x5A40},
                                           KeyCase{"Fctl2ReadKey", FCTL2_, false, 0x9642},
                                           KeyCase{"Fctl3Byte", FCTL3_, true, 0x0000},
                                           KeyCase{"Fctl1HighByte", FCTL1_ + 1, true, 0x00A5}),
                         case_name<KeyCase>);

TEST_F(FlashTest, ProgrammingOnlyClearsBits) {
  unlock(0x40);
  reg[PC] = PC_RAM;
  store(0x8000, 0x00FF);
  at(sim_now() + 35 * 3 * MCLK_PS);
  store(0x8000, 0xFF0F);
  EXPECT_EQ(mem_word(0x8000), 0x000F);
  EXPECT_EQ(memcon_take_err(), "Flash write cannot turn programmed bits back to 1; they stay 0 (0400:8000)\n");
}

TEST_F(FlashTest, BlockWrite) {
  unlock(0xC0);  // BLKWRT | WRT
  reg[PC] = PC_RAM;
  const uint64_t p = 3 * MCLK_PS;
  SimTime t = sim_now();
  store(0x8000, 0x1111);
  EXPECT_EQ(io_cpu_held_until, 0u);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), BUSY_);
  at(t + 30 * p - 1);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), BUSY_);
  at(t + 30 * p);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), BUSY_ | WAIT_);
  t = sim_now();
  store(0x8002, 0x2222);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), BUSY_);
  at(t + 21 * p);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), BUSY_ | WAIT_);
  t = sim_now();
  wr16(FCTL1_, 0xA540);  // BLKWRT cleared: the end of the block
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), BUSY_);
  at(t + 6 * p);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_ | ACCVIFG_), WAIT_);
  EXPECT_EQ(mem_word(0x8000), 0x1111);
  EXPECT_EQ(mem_word(0x8002), 0x2222);
}

TEST_F(FlashTest, BlockWriteNotReadyLocks) {
  unlock(0xC0);
  reg[PC] = PC_RAM;
  store(0x8000, 0x1111);
  store(0x8002, 0x2222);  // WAIT still low
  EXPECT_EQ(rd16(FCTL3_) & (ACCVIFG_ | LOCK_), ACCVIFG_ | LOCK_);
  EXPECT_EQ(mem_word(0x8002), 0xFFFF);
}

TEST_F(FlashTest, EmergencyExitStopsTheOperation) {
  unlock(0x02);
  reg[PC] = PC_FLASH;
  store(0x8000, 0);
  ASSERT_NE(io_cpu_held_until, 0u);
  wr16(FCTL3_, 0xA520);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), WAIT_);
  EXPECT_EQ(io_cpu_held_until, 0u);
  EXPECT_EQ(rd16(FCTL1_), 0x9600);
}

TEST_F(FlashTest, TimingGeneratorOutOfRangeOrStopped) {
  unlock(0x40, 0x40);  // MCLK / 1: 1 MHz
  reg[PC] = PC_RAM;
  store(0x8000, 0);
  EXPECT_EQ(memcon_take_err(), "The flash timing generator runs at 1000000 Hz, outside 257-476 kHz (FCTL2=9640)\n");
  at(sim_now() + 35 * MCLK_PS);
  EXPECT_EQ(rd16(FCTL3_) & BUSY_, 0);
  clock_period[CLK_ACLK] = 0;
  wr16(FCTL2_, 0xA500);  // ACLK, stopped
  store(0x8002, 0);
  EXPECT_EQ(memcon_take_err(),
            "The flash timing generator's clock is stopped: the operation waits for it (FCTL2=9600)\n");
  at(sim_now() + PS_PER_S);
  EXPECT_EQ(rd16(FCTL3_) & BUSY_, BUSY_);
}

// A segment erase from flash while the generator's clock changes: the cycles
// still to go run at the new rate, and a clock that stops and starts again
// (a crystal not yet running) holds the operation and the CPU meanwhile.
TEST_F(FlashTest, OperationFollowsItsClock) {
  unlock(0x02, 0x41);  // MCLK / 2
  reg[PC] = PC_FLASH;
  const SimTime t0 = sim_now();
  store(0x8000, 0);
  ASSERT_EQ(io_cpu_held_until, t0 + 4819 * 2 * MCLK_PS);
  // 1000 cycles at 2 us, then MCLK at half speed: 3819 cycles at 4 us.
  at(t0 + 1000 * 2 * MCLK_PS);
  clock_period[CLK_MCLK] = 2 * MCLK_PS;
  io_clocks_changed();
  const SimTime end = t0 + 1000 * 2 * MCLK_PS + 3819 * 4 * MCLK_PS;
  EXPECT_EQ(io_cpu_held_until, end);
  at(end - 1);
  EXPECT_EQ(rd16(FCTL3_) & BUSY_, BUSY_);
  at(end);
  EXPECT_EQ(rd16(FCTL3_) & (BUSY_ | WAIT_), WAIT_);
  EXPECT_EQ(io_cpu_held_until, 0u);
  // ACLK / 1 stopped at the start; 35 cycles once it runs.
  clock_period[CLK_ACLK] = 0;
  io_clocks_changed();
  unlock(0x40, 0x00);
  store(0x8002, 0);
  EXPECT_EQ(io_cpu_held_until, SIM_NEVER);
  at(sim_now() + PS_PER_S);
  EXPECT_EQ(rd16(FCTL3_) & BUSY_, BUSY_);
  const SimTime started = sim_now();
  clock_period[CLK_ACLK] = 30517578;
  io_clocks_changed();
  EXPECT_EQ(io_cpu_held_until, started + 35 * 30517578ull);
  at(started + 35 * 30517578ull);
  EXPECT_EQ(rd16(FCTL3_) & BUSY_, 0);
  EXPECT_EQ(io_cpu_held_until, 0u);
  EXPECT_EQ(mem_word(0x8002), 0);
  memcon_take_err();
}

}  // namespace
