// The watchdog through WDTCTL and the SFRs with its clocks set by hand:
// intervals in clock edges for both clocks, interval mode and its request,
// the time-out PUC, the password, WDTHOLD and WDTCNTCL, and the RST/NMI pin.
#include <gtest/gtest.h>

#include <vector>

#include "chip/sfr.h"
#include "chip/wdt.h"
#include "tests/chip/io_access.h"

namespace {

using namespace chiptest;

constexpr uint16_t WDTCTL_ = 0x0120;
constexpr uint64_t SMCLK_PS = 1000000;  // 1 MHz
constexpr uint64_t ACLK_PS = 30517578;  // about 32768 Hz

std::vector<int> resets;
void record_reset(int kind) {
  resets.push_back(kind);
  io_reset_all(kind);
}

class WdtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resets.clear();
    io_reset = record_reset;
    clock_period[CLK_MCLK] = clock_period[CLK_SMCLK] = SMCLK_PS;
    clock_period[CLK_ACLK] = ACLK_PS;
    for (SimTime& e : clock_epoch) e = 0;
    d = &fresh_chip("msp430f149", {sfr_attach, wdt_attach});
    io_cpu_clock(SMCLK_PS);
  }
  void TearDown() override { io_reset = nullptr; }
  void at(SimTime t) {
    io_time_advance(t);
    sched_run_due();
  }
  uint16_t wdt_bit() const { return static_cast<uint16_t>(1u << d->vector[IS_WDT]); }
  uint16_t nmi_bit() const { return static_cast<uint16_t>(1u << d->vector[IS_NMI]); }
  const Device* d = nullptr;
};

struct IntervalCase {
  const char* name;
  uint16_t ctl;  // written with the password, counter cleared
  uint64_t period_ps;
  uint64_t clocks;
};
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class WdtInterval : public WdtTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(WdtInterval, FlagAfterClocks) {
  const IntervalCase& c = GetParam();
  wr16(WDTCTL_, static_cast<uint16_t>(0x5A00 | c.ctl));
  wr8(SFR_IE1, SFR_WDTIE);
  const SimTime due = c.clocks * c.period_ps;
  at(due - 1);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, 0);
  EXPECT_EQ(irq_pending & wdt_bit(), 0);
  at(due);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, SFR_WDTIFG);
  EXPECT_NE(irq_pending & wdt_bit(), 0);
  irq_accepted(static_cast<unsigned>(d->vector[IS_WDT]));
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, 0);
  EXPECT_EQ(irq_pending & wdt_bit(), 0);
  // Periodic: the next one a whole interval later.
  at(2 * due - 1);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, 0);
  at(2 * due);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, SFR_WDTIFG);
  EXPECT_TRUE(resets.empty());
}

INSTANTIATE_TEST_SUITE_P(Intervals, WdtInterval,
                         ::testing::Values(IntervalCase{"Smclk32768", 0x18, SMCLK_PS, 32768},
                                           IntervalCase{"Smclk8192", 0x19, SMCLK_PS, 8192},
                                           IntervalCase{"Smclk512", 0x1A, SMCLK_PS, 512},
                                           IntervalCase{"Smclk64", 0x1B, SMCLK_PS, 64},
                                           IntervalCase{"Aclk32768", 0x1C, ACLK_PS, 32768},
                                           IntervalCase{"Aclk8192", 0x1D, ACLK_PS, 8192},
                                           IntervalCase{"Aclk512", 0x1E, ACLK_PS, 512},
                                           IntervalCase{"Aclk64", 0x1F, ACLK_PS, 64}),
                         case_name<IntervalCase>);

TEST_F(WdtTest, ResetValueAndReadback) {
  EXPECT_EQ(rd16(WDTCTL_), 0x6900);
  wr16(WDTCTL_, 0x5A80);
  EXPECT_EQ(rd16(WDTCTL_), 0x6980);
  wr16(WDTCTL_, 0x5A08);  // WDTCNTCL reads 0
  EXPECT_EQ(rd16(WDTCTL_), 0x6900);
  EXPECT_EQ(mem_word(WDTCTL_), 0x6900);
}

TEST_F(WdtTest, TimeOutAfterPowerOnIsPuc) {
  at(32768 * SMCLK_PS - 1);
  EXPECT_TRUE(resets.empty());
  wr8(SFR_IE1, SFR_WDTIE);
  at(32768 * SMCLK_PS);
  ASSERT_EQ(resets, std::vector<int>{RESET_PUC});
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, SFR_WDTIFG);  // kept through the PUC
  EXPECT_EQ(memory[SFR_IE1], 0);
  EXPECT_EQ(rd16(WDTCTL_), 0x6900);
  // Counting again from the PUC.
  at(2 * 32768 * SMCLK_PS - 1);
  EXPECT_EQ(resets.size(), 1u);
  at(2 * 32768 * SMCLK_PS);
  EXPECT_EQ(resets.size(), 2u);
  // One notice for the run, not one per restart.
  EXPECT_EQ(memcon_take_err(),
            "Watchdog time-out: a PUC restarts the firmware (WDTCTL = WDTPW + WDTHOLD stops the watchdog)\n");
}

TEST_F(WdtTest, CounterClearPostponesTimeOut) {
  at(30000 * SMCLK_PS);
  wr16(WDTCTL_, 0x5A08);
  at((30000 + 32767) * SMCLK_PS);
  EXPECT_TRUE(resets.empty());
  at((30000 + 32768) * SMCLK_PS);
  EXPECT_EQ(resets.size(), 1u);
}

TEST_F(WdtTest, HoldStopsTheCount) {
  wr16(WDTCTL_, 0x5A80 | 0x1B);  // held, interval mode /64
  at(1000 * SMCLK_PS);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, 0);
  wr16(WDTCTL_, 0x5A00 | 0x1B);  // runs on from where it stood (0)
  at(1000 * SMCLK_PS + 63 * SMCLK_PS);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, 0);
  at(1000 * SMCLK_PS + 64 * SMCLK_PS);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, SFR_WDTIFG);
  EXPECT_TRUE(resets.empty());
}

TEST_F(WdtTest, StoppedClockStopsTheCount) {
  wr16(WDTCTL_, 0x5A00 | 0x1B);
  at(10 * SMCLK_PS);
  io_sync_all();
  clock_period[CLK_SMCLK] = 0;
  io_clocks_changed();
  at(1000 * SMCLK_PS);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, 0);
  io_sync_all();
  clock_period[CLK_SMCLK] = SMCLK_PS;
  clock_epoch[CLK_SMCLK] = 1000 * SMCLK_PS;
  io_clocks_changed();
  at((1000 + 53) * SMCLK_PS);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, 0);
  at((1000 + 54) * SMCLK_PS);
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, SFR_WDTIFG);
}

struct KeyCase {
  const char* name;
  uint16_t addr;
  bool byte;
  uint16_t value;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class WdtKey : public WdtTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(WdtKey, ViolationIsPuc) {
  const KeyCase& c = GetParam();
  wr16(WDTCTL_, 0x5A80);
  reg[PC] = 0xC0DE;
  const IoHandler* h = io_handler(c.addr);
  ASSERT_NE(h, nullptr);
  h->write(c.addr, c.byte, c.value);
  EXPECT_EQ(memcon_take_err(), "WDT key violation! (C0DE)\n");
  EXPECT_EQ(resets, std::vector<int>{RESET_PUC});
  EXPECT_EQ(rd16(WDTCTL_), 0x6900);  // the PUC's value, not the write's
  EXPECT_EQ(memory[SFR_IFG1] & SFR_WDTIFG, SFR_WDTIFG);
}

INSTANTIATE_TEST_SUITE_P(Keys, WdtKey,
                         ::testing::Values(KeyCase{"NoPassword", 0x0120, false, 0x0080},
                                           KeyCase{"ReadbackKey", 0x0120, false, 0x6980},
                                           KeyCase{"ByteWrite", 0x0120, true, 0x0080},
                                           KeyCase{"ByteWriteHigh", 0x0121, true, 0x005A}),
                         case_name<KeyCase>);

struct NmiCase {
  const char* name;
  uint16_t ctl;
  bool from, to;
  bool flag;
};
void PrintTo(const NmiCase& c, std::ostream* os) { *os << c.name; }

class WdtNmi : public WdtTest, public ::testing::WithParamInterface<NmiCase> {};

TEST_P(WdtNmi, EdgeSetsNmiFlag) {
  const NmiCase& c = GetParam();
  wr16(WDTCTL_, c.ctl);
  wdt_rst_pin(c.from);
  wr8(SFR_IFG1, 0);
  wr8(SFR_IE1, SFR_NMIIE);
  wdt_rst_pin(c.to);
  EXPECT_EQ((memory[SFR_IFG1] & SFR_NMIIFG) != 0, c.flag);
  EXPECT_EQ((irq_pending & nmi_bit()) != 0, c.flag);
  EXPECT_TRUE(resets.empty());
  if (c.flag) {
    irq_accepted(IRQ_NMI);
    EXPECT_EQ(memory[SFR_IE1] & SFR_NMIIE, 0);
    EXPECT_EQ(memory[SFR_IFG1] & SFR_NMIIFG, SFR_NMIIFG);  // software clears it
    EXPECT_EQ(irq_pending & nmi_bit(), 0);
  }
  wdt_rst_pin(true);
}

INSTANTIATE_TEST_SUITE_P(Nmi, WdtNmi,
                         ::testing::Values(NmiCase{"RisingSelected", 0x5AA0, false, true, true},
                                           NmiCase{"FallingIgnored", 0x5AA0, true, false, false},
                                           NmiCase{"FallingSelected", 0x5AE0, true, false, true},
                                           NmiCase{"RisingIgnored", 0x5AE0, false, true, false}),
                         case_name<NmiCase>);

// Changing WDTNMIES is an edge for the detector when the pin already stands
// where the new edge ends.
struct NmiesCase {
  const char* name;
  uint16_t ctl_from, ctl_to;
  bool level;
  bool flag;
};
void PrintTo(const NmiesCase& c, std::ostream* os) { *os << c.name; }

class WdtNmies : public WdtTest, public ::testing::WithParamInterface<NmiesCase> {};

TEST_P(WdtNmies, ChangeMaySetNmiFlag) {
  const NmiesCase& c = GetParam();
  wr16(WDTCTL_, c.ctl_from);
  wdt_rst_pin(c.level);
  wr8(SFR_IFG1, 0);
  wr16(WDTCTL_, c.ctl_to);
  EXPECT_EQ((memory[SFR_IFG1] & SFR_NMIIFG) != 0, c.flag);
  EXPECT_TRUE(resets.empty());
  wdt_rst_pin(true);
}

INSTANTIATE_TEST_SUITE_P(Nmies, WdtNmies,
                         ::testing::Values(NmiesCase{"ToFallingWhileLow", 0x5AA0, 0x5AE0, false, true},
                                           NmiesCase{"ToFallingWhileHigh", 0x5AA0, 0x5AE0, true, false},
                                           NmiesCase{"ToRisingWhileHigh", 0x5AE0, 0x5AA0, true, true},
                                           NmiesCase{"ToRisingWhileLow", 0x5AE0, 0x5AA0, false, false},
                                           NmiesCase{"UnchangedWhileLow", 0x5AE0, 0x5AE8, false, false}),
                         case_name<NmiesCase>);

TEST_F(WdtTest, ResetPinHoldsChipInReset) {
  wr16(WDTCTL_, 0x5A00);  // running: it must not time out while held
  wdt_rst_pin(false);  // the chip enters reset at once
  EXPECT_EQ(resets, std::vector<int>{RESET_POR});
  EXPECT_EQ(io_cpu_held_until, SIM_NEVER);
  at(100000 * SMCLK_PS);
  EXPECT_EQ(resets.size(), 1u);
  wdt_rst_pin(true);
  EXPECT_EQ(resets, (std::vector<int>{RESET_POR, RESET_POR}));
  EXPECT_EQ(io_cpu_held_until, 0u);
  EXPECT_EQ(rd16(WDTCTL_), 0x6900);
  at((100000 + 32768) * SMCLK_PS);
  EXPECT_EQ(resets.size(), 3u);  // the watchdog runs again
  EXPECT_EQ(resets.back(), RESET_PUC);
}

}  // namespace
