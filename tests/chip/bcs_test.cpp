// The Basic Clock module through its registers and the SFRs: the DCO's
// figures and their ordering, the sources and dividers of the three clocks,
// OFIFG with the crystals fitted or not, the NMI, MCLK's fail-safe, the
// low-power modes and the order of a clock change for the other modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/bcs.h"
#include "chip/bcs_settings.h"
#include "chip/port.h"
#include "chip/sfr.h"
#include "chip/timer_a.h"
#include "chip/wdt.h"
#include "tests/chip/io_access.h"

namespace {

using namespace chiptest;

constexpr uint16_t DCOCTL_ = 0x56, BCSCTL1_ = 0x57, BCSCTL2_ = 0x58;
constexpr uint64_t ACLK_PS = 30517578;  // 32768 Hz

uint64_t period_of(uint32_t hz, unsigned div = 1) { return (PS_PER_S * div + hz / 2) / hz; }

// ---- the DCO's figures -------------------------------------------------------
struct DcoCase {
  const char* name;
  unsigned rsel, dco, mod;
  uint32_t hz;  // expected, within 0.5 %
};
void PrintTo(const DcoCase& c, std::ostream* os) { *os << c.name; }

class DcoFigure : public ::testing::TestWithParam<DcoCase> {};

TEST_P(DcoFigure, TypicalFrequency) {
  const DcoCase& c = GetParam();
  EXPECT_NEAR(bcs_dco_hz(c.rsel, c.dco, c.mod), c.hz, c.hz / 200.0);
}

// The data sheet's fDCO(RSEL, 3) at 3 V, its DCO=7 figure and the MOD mix.
INSTANTIATE_TEST_SUITE_P(
    DataSheet, DcoFigure,
    ::testing::Values(DcoCase{"Rsel0Dco3", 0, 3, 0, 130000}, DcoCase{"Rsel1Dco3", 1, 3, 0, 180000},
                      DcoCase{"Rsel2Dco3", 2, 3, 0, 280000}, DcoCase{"Rsel3Dco3", 3, 3, 0, 470000},
                      DcoCase{"Rsel4Dco3Reset", 4, 3, 0, 750000}, DcoCase{"Rsel5Dco3", 5, 3, 0, 1300000},
                      DcoCase{"Rsel6Dco3", 6, 3, 0, 2000000}, DcoCase{"Rsel7Dco3", 7, 3, 0, 3200000},
                      DcoCase{"Rsel4Dco7", 4, 7, 0, 1146000}, DcoCase{"Rsel4Dco0", 4, 0, 0, 545700},
                      DcoCase{"Rsel7Dco7", 7, 7, 0, 4890000},
                      DcoCase{"ModIgnoredAtDco7", 7, 7, 31, 4890000},
                      // Half the clocks at DCO 4: the mean period lies between.
                      DcoCase{"Rsel4Dco3Mod16", 4, 3, 16, 789600}),
    case_name<DcoCase>);

TEST(DcoOrder, RisesWithEveryDcoAndModStep) {
  for (unsigned rsel = 0; rsel < 8; ++rsel) {
    uint32_t last = 0;
    for (unsigned step = 0; step < 7 * 32 + 1; ++step) {
      const uint32_t hz = bcs_dco_hz(rsel, step / 32, step % 32);
      EXPECT_GT(hz, last) << "RSEL " << rsel << " DCO " << step / 32 << " MOD " << step % 32;
      // Fine enough for a software FLL: no step above 0.5 %.
      if (last != 0) {
        EXPECT_LT(hz, last * 1.005) << "RSEL " << rsel << " step " << step;
      }
      last = hz;
    }
    if (rsel > 0) {
      EXPECT_GT(bcs_dco_hz(rsel, 3, 0), bcs_dco_hz(rsel - 1, 3, 0));
    }
  }
  // The ranges overlap: DCO 7 of one range is above DCO 0 of the next.
  EXPECT_GT(bcs_dco_hz(3, 7, 0), bcs_dco_hz(4, 0, 0));
}

// ---- the module ------------------------------------------------------------------
class BcsTest : public ::testing::Test {
 protected:
  void SetUp() override { attach(32768, 0); }
  void TearDown() override {
    bcs_lfxt1_hz = 32768;
    bcs_xt2_hz = 0;
    reg[SR] = 0;
  }
  void attach(uint32_t lfxt1, uint32_t xt2, const char* name = "msp430f149") {
    bcs_lfxt1_hz = lfxt1;
    bcs_xt2_hz = xt2;
    d = &fresh_chip(name, {sfr_attach, bcs_attach});
  }
  void at(SimTime t) {
    io_time_advance(t);
    sched_run_due();
  }
  // Firmware's "clear OFIFG" through the SFR.
  void clear_ofifg() { wr8(SFR_IFG1, memory[SFR_IFG1] & ~SFR_OFIFG); }
  bool ofifg() const { return (memory[SFR_IFG1] & SFR_OFIFG) != 0; }
  void sleep(uint16_t bits) {
    reg[SR] = bits;
    io_sleep_changed();
  }
  const Device* d = nullptr;
};

TEST_F(BcsTest, ResetValues) {
  EXPECT_EQ(rd8(DCOCTL_), 0x60);
  EXPECT_EQ(rd8(BCSCTL1_), 0x84);
  EXPECT_EQ(rd8(BCSCTL2_), 0x00);
  EXPECT_TRUE(ofifg());
  EXPECT_EQ(clock_period[CLK_MCLK], period_of(750000));
  EXPECT_EQ(clock_period[CLK_SMCLK], period_of(750000));
  EXPECT_EQ(io_mclk_period(), period_of(750000));
  EXPECT_EQ(clock_period[CLK_ACLK], 0u);  // the watch crystal starts up
  at(BCS_LF_STARTUP_PS - 1);
  EXPECT_EQ(clock_period[CLK_ACLK], 0u);
  at(BCS_LF_STARTUP_PS);
  EXPECT_EQ(clock_period[CLK_ACLK], ACLK_PS);
  EXPECT_EQ(clock_epoch[CLK_ACLK], BCS_LF_STARTUP_PS);
  wr8(DCOCTL_, 0xE0);
  wr8(BCSCTL1_, 0x07);
  wr8(BCSCTL2_, 0xF6);
  io_reset_all(RESET_PUC);
  EXPECT_EQ(rd8(DCOCTL_), 0x60);
  EXPECT_EQ(rd8(BCSCTL1_), 0x84);
  EXPECT_EQ(rd8(BCSCTL2_), 0x00);
  EXPECT_TRUE(ofifg());
  EXPECT_EQ(clock_period[CLK_ACLK], ACLK_PS);  // the crystal runs on through a PUC
  // HF mode stops the watch crystal; back in LF mode it starts up again.
  wr8(BCSCTL1_, 0xC4);
  EXPECT_EQ(clock_period[CLK_ACLK], 0u);
  const SimTime t = sim_now();
  wr8(BCSCTL1_, 0x84);
  at(t + BCS_LF_STARTUP_PS - 1);
  EXPECT_EQ(clock_period[CLK_ACLK], 0u);
  at(t + BCS_LF_STARTUP_PS);
  EXPECT_EQ(clock_period[CLK_ACLK], ACLK_PS);
}

struct DividerCase {
  const char* name;
  uint8_t dcoctl, bcsctl1, bcsctl2;
  uint64_t mclk, smclk, aclk;
};
void PrintTo(const DividerCase& c, std::ostream* os) { *os << c.name; }

class BcsDivider : public BcsTest, public ::testing::WithParamInterface<DividerCase> {};

// With the watch crystal started and XT2 (8 MHz) stable, OFIFG cleared.
TEST_P(BcsDivider, ClockPeriods) {
  const DividerCase& c = GetParam();
  attach(32768, 8000000);
  wr8(BCSCTL1_, 0x04);  // XT2 on
  at(BCS_LF_STARTUP_PS);
  clear_ofifg();
  ASSERT_FALSE(ofifg());
  wr8(DCOCTL_, c.dcoctl);
  wr8(BCSCTL1_, c.bcsctl1);
  wr8(BCSCTL2_, c.bcsctl2);
  EXPECT_EQ(clock_period[CLK_MCLK], c.mclk);
  EXPECT_EQ(clock_period[CLK_SMCLK], c.smclk);
  EXPECT_EQ(clock_period[CLK_ACLK], c.aclk);
  EXPECT_EQ(io_mclk_period(), c.mclk);
}

const uint64_t DCO_RESET = period_of(750000);
const uint64_t XT2_8M = period_of(8000000);
INSTANTIATE_TEST_SUITE_P(
    Dividers, BcsDivider,
    ::testing::Values(DividerCase{"AllUndivided", 0x60, 0x04, 0x00, DCO_RESET, DCO_RESET, ACLK_PS},
                      DividerCase{"Mclk2", 0x60, 0x04, 0x10, period_of(750000, 2), DCO_RESET, ACLK_PS},
                      DividerCase{"Mclk8", 0x60, 0x04, 0x30, period_of(750000, 8), DCO_RESET, ACLK_PS},
                      DividerCase{"Smclk4", 0x60, 0x04, 0x04, DCO_RESET, period_of(750000, 4), ACLK_PS},
                      DividerCase{"Aclk2", 0x60, 0x14, 0x00, DCO_RESET, DCO_RESET, period_of(32768, 2)},
                      DividerCase{"Aclk8", 0x60, 0x34, 0x00, DCO_RESET, DCO_RESET, period_of(32768, 8)},
                      DividerCase{"SelmDcoBoth", 0x60, 0x04, 0x40, DCO_RESET, DCO_RESET, ACLK_PS},
                      DividerCase{"MclkXt2", 0x60, 0x04, 0x80, XT2_8M, DCO_RESET, ACLK_PS},
                      DividerCase{"MclkLfxt1", 0x60, 0x04, 0xC0, ACLK_PS, DCO_RESET, ACLK_PS},
                      DividerCase{"SmclkXt2Div2", 0x60, 0x04, 0x0A, DCO_RESET, period_of(8000000, 2), ACLK_PS},
                      DividerCase{"FastDco", 0xE0, 0x07, 0x00, period_of(bcs_dco_hz(7, 7, 0)),
                                  period_of(bcs_dco_hz(7, 7, 0)), ACLK_PS},
                      DividerCase{"SlowDcoMod", 0x05, 0x00, 0x00, period_of(bcs_dco_hz(0, 0, 5)),
                                  period_of(bcs_dco_hz(0, 0, 5)), ACLK_PS}),
    case_name<DividerCase>);

TEST_F(BcsTest, Xt2StartsUpThenOfifgClears) {
  attach(32768, 8000000);
  clear_ofifg();
  EXPECT_FALSE(ofifg());  // LFXT1 in LF mode is not watched, XT2 is off
  wr8(BCSCTL2_, 0x80);    // MCLK from XT2: XT2 switches on and starts up
  EXPECT_TRUE(ofifg());
  EXPECT_EQ(clock_period[CLK_MCLK], DCO_RESET);  // fail-safe while OFIFG is set
  at(BCS_HF_STARTUP_PS / 2);
  clear_ofifg();
  EXPECT_TRUE(ofifg());
  at(BCS_HF_STARTUP_PS);
  EXPECT_TRUE(ofifg());  // stable now, but the flag stays until cleared
  EXPECT_EQ(clock_period[CLK_MCLK], DCO_RESET);
  clear_ofifg();
  EXPECT_FALSE(ofifg());
  EXPECT_EQ(clock_period[CLK_MCLK], XT2_8M);
  EXPECT_EQ(memcon_take_err(), "");
}

struct MissingCase {
  const char* name;
  uint32_t lfxt1, xt2;
  uint8_t bcsctl1;
  const char* message;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class BcsMissing : public BcsTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(BcsMissing, OfifgStaysAndOneDiagnostic) {
  const MissingCase& c = GetParam();
  attach(c.lfxt1, c.xt2);
  wr8(BCSCTL1_, c.bcsctl1);
  for (unsigned k = 0; k < 100; ++k) {
    at((k + 1) * 10 * PS_PER_MS);
    clear_ofifg();
    ASSERT_TRUE(ofifg());
  }
  EXPECT_EQ(memcon_take_err(), c.message);
  // The NMI of the fault, and OFIE cleared when it is taken.
  const uint16_t nmi = static_cast<uint16_t>(1u << d->vector[IS_NMI]);
  EXPECT_EQ(irq_pending & nmi, 0);
  wr8(SFR_IE1, SFR_OFIE);
  EXPECT_NE(irq_pending & nmi, 0);
  irq_accepted(IRQ_NMI);
  EXPECT_EQ(memory[SFR_IE1] & SFR_OFIE, 0);
  EXPECT_EQ(irq_pending & nmi, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Missing, BcsMissing,
    ::testing::Values(
        MissingCase{"Xt2NotFitted", 32768, 0, 0x04,
                    "XT2 is on but no crystal is fitted (--xt2 HZ fits one): OFIFG stays set\n"},
        MissingCase{"HfModeWithWatchCrystal", 32768, 0, 0xC4,
                    "LFXT1 is in HF mode (XTS) but no high-frequency crystal is fitted (--lfxt1 HZ fits one): "
                    "OFIFG stays set\n"},
        MissingCase{"HfModeWithoutCrystal", 0, 0, 0xC4,
                    "LFXT1 is in HF mode (XTS) but no high-frequency crystal is fitted (--lfxt1 HZ fits one): "
                    "OFIFG stays set\n"}),
    case_name<MissingCase>);

TEST_F(BcsTest, HfCrystalOnLfxt1) {
  attach(4000000, 0);
  wr8(BCSCTL1_, 0xC4);  // XTS, XT2 off
  EXPECT_TRUE(ofifg());
  at(BCS_HF_STARTUP_PS);
  EXPECT_EQ(clock_period[CLK_ACLK], period_of(4000000));
  clear_ofifg();
  EXPECT_FALSE(ofifg());
  wr8(BCSCTL2_, 0xC0);  // MCLK from LFXT1
  EXPECT_EQ(clock_period[CLK_MCLK], period_of(4000000));
}

TEST_F(BcsTest, NoWatchCrystalStopsAclkWithoutFault) {
  attach(0, 0);
  at(10 * BCS_LF_STARTUP_PS);
  clear_ofifg();
  EXPECT_FALSE(ofifg());
  EXPECT_EQ(clock_period[CLK_ACLK], 0u);
}

struct LpmCase {
  const char* name;
  uint16_t sr;
  bool mclk, smclk, aclk;
};
void PrintTo(const LpmCase& c, std::ostream* os) { *os << c.name; }

class BcsLpm : public BcsTest, public ::testing::WithParamInterface<LpmCase> {};

TEST_P(BcsLpm, StopsItsClocks) {
  const LpmCase& c = GetParam();
  at(BCS_LF_STARTUP_PS);
  sleep(c.sr);
  EXPECT_EQ(clock_period[CLK_MCLK] != 0, c.mclk);
  EXPECT_EQ(io_mclk_period() != 0, c.mclk);
  EXPECT_EQ(clock_period[CLK_SMCLK] != 0, c.smclk);
  EXPECT_EQ(clock_period[CLK_ACLK] != 0, c.aclk);
  sleep(0);  // awake: the DCO at once, a stopped crystal after its start-up
  EXPECT_EQ(clock_period[CLK_MCLK], DCO_RESET);
  EXPECT_EQ(clock_period[CLK_SMCLK], DCO_RESET);
  EXPECT_EQ(clock_period[CLK_ACLK] != 0, c.aclk);
  at(2 * BCS_LF_STARTUP_PS);
  EXPECT_EQ(clock_period[CLK_ACLK], ACLK_PS);
}

INSTANTIATE_TEST_SUITE_P(Lpm, BcsLpm,
                         ::testing::Values(LpmCase{"Active", 0x0000, true, true, true},
                                           LpmCase{"Lpm0", 0x0018, false, true, true},
                                           LpmCase{"Lpm1", 0x0058, false, true, true},
                                           LpmCase{"Lpm2", 0x0098, false, false, true},
                                           LpmCase{"Lpm3", 0x00D8, false, false, true},
                                           LpmCase{"Lpm4", 0x00F8, false, false, false}),
                         case_name<LpmCase>);

TEST_F(BcsTest, MclkFromStartingWatchCrystalHoldsCpu) {
  clear_ofifg();
  wr8(BCSCTL2_, 0xC0);  // MCLK from LFXT1 while it starts up: no OFIFG in LF mode
  EXPECT_FALSE(ofifg());
  EXPECT_EQ(clock_period[CLK_MCLK], 0u);
  EXPECT_EQ(io_cpu_held_until, SIM_NEVER);
  at(BCS_LF_STARTUP_PS);
  EXPECT_EQ(clock_period[CLK_MCLK], ACLK_PS);
  EXPECT_EQ(io_cpu_held_until, 0u);
  EXPECT_EQ(memcon_take_err(), "");
}

TEST_F(BcsTest, MclkFromMissingWatchCrystalIsTold) {
  attach(0, 0);
  wr8(BCSCTL2_, 0xC0);
  EXPECT_EQ(clock_period[CLK_MCLK], DCO_RESET);  // OFIFG from the reset still set
  clear_ofifg();
  wr8(BCSCTL2_, 0xC0);
  EXPECT_EQ(io_cpu_held_until, SIM_NEVER);
  EXPECT_EQ(memcon_take_err(),
            "MCLK is sourced from LFXT1, which has no crystal (--lfxt1 HZ fits one): the CPU stops\n");
  wr8(BCSCTL2_, 0x00);  // back on the DCO
  EXPECT_EQ(io_cpu_held_until, 0u);
  EXPECT_EQ(clock_period[CLK_MCLK], DCO_RESET);
}

TEST_F(BcsTest, OscoffKeepsCrystalThatMclkUses) {
  attach(32768, 0);
  at(BCS_LF_STARTUP_PS);
  clear_ofifg();
  wr8(BCSCTL2_, 0xC0);  // MCLK from LFXT1
  sleep(0x0020);        // OSCOFF with the CPU running on LFXT1
  EXPECT_EQ(clock_period[CLK_MCLK], ACLK_PS);
  EXPECT_EQ(clock_period[CLK_ACLK], ACLK_PS);
}

// Others count up to the change at the old rate: io_sync_all comes before
// the new periods, io_clocks_changed after.
std::vector<std::string> order;
void probe_sync() { order.push_back("sync " + std::to_string(clock_period[CLK_SMCLK])); }
void probe_changed() { order.push_back("changed " + std::to_string(clock_period[CLK_SMCLK])); }
constexpr Peripheral probe = {"probe", nullptr, probe_sync, probe_changed, nullptr};

TEST_F(BcsTest, ClockChangeSyncsFirst) {
  io_attach(&probe);
  order.clear();
  wr8(BCSCTL2_, 0x02);  // SMCLK / 2
  const std::vector<std::string> expected = {"sync " + std::to_string(DCO_RESET),
                                             "changed " + std::to_string(period_of(750000, 2))};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(clock_epoch[CLK_SMCLK], sim_now());
  order.clear();
  wr8(BCSCTL2_, 0x02);  // no change, nobody disturbed
  EXPECT_TRUE(order.empty());
}

TEST_F(BcsTest, DcorIsReportedOnce) {
  wr8(BCSCTL2_, 0x01);
  wr8(BCSCTL2_, 0x01);
  EXPECT_EQ(memcon_take_err(),
            "DCOR: the external DCO resistor is not simulated; the DCO keeps the internal one's figures\n");
  EXPECT_EQ(clock_period[CLK_MCLK], DCO_RESET);
}

TEST_F(BcsTest, NoXt2OnF12x2) {
  attach(32768, 8000000, "msp430f1232");
  at(BCS_LF_STARTUP_PS);
  wr8(BCSCTL2_, 0x88);  // SELM 2 and SELS: LFXT1 on a device without XT2
  EXPECT_EQ(clock_period[CLK_SMCLK], ACLK_PS);
  // Its fault detector keeps OFIFG set while LFXT1 is in LF mode, so MCLK
  // stays on the DCO.
  for (unsigned k = 0; k < 20; ++k) {
    clear_ofifg();
    EXPECT_TRUE(ofifg());
  }
  EXPECT_EQ(clock_period[CLK_MCLK], DCO_RESET);
  EXPECT_EQ(memcon_take_err(), "On a device without XT2, OFIFG stays set while LFXT1 runs in LF mode: it never clears\n");
  // In HF mode with an HF crystal it clears once stable.
  attach(4000000, 0, "msp430f1232");
  wr8(BCSCTL1_, 0xC4);
  at(BCS_HF_STARTUP_PS);
  clear_ofifg();
  EXPECT_FALSE(ofifg());
  wr8(BCSCTL2_, 0x80);
  EXPECT_EQ(clock_period[CLK_MCLK], period_of(4000000));
}

// ---- ACLK without a crystal ---------------------------------------------------
struct AclkUseCase {
  const char* name;
  uint32_t lfxt1;
  uint16_t addr, value;  // one word write
  std::string err;
};
void PrintTo(const AclkUseCase& c, std::ostream* os) { *os << c.name; }

class AclkUse : public ::testing::TestWithParam<AclkUseCase> {
 protected:
  void TearDown() override { bcs_lfxt1_hz = 32768; }
};

TEST_P(AclkUse, NoticeOnlyWithoutCrystal) {
  const AclkUseCase& c = GetParam();
  bcs_lfxt1_hz = c.lfxt1;
  fresh_chip("msp430f149", {sfr_attach, bcs_attach, port_attach, wdt_attach, timer_a_attach});
  wr16(c.addr, c.value);
  wr16(c.addr, c.value);  // once a run
  EXPECT_EQ(memcon_take_err(), c.err);
}

const std::string kNoAclk = " ACLK, but LFXT1 has no crystal (--lfxt1 HZ fits one): ACLK stands still\n";

INSTANTIATE_TEST_SUITE_P(
    Users, AclkUse,
    ::testing::Values(
        AclkUseCase{"TimerCountsAclk", 0, 0x0160, 0x0110, "Timer_A counts" + kNoAclk},
        AclkUseCase{"TimerStoppedOnAclk", 0, 0x0160, 0x0100, ""},
        AclkUseCase{"TimerOnAclkWithCrystal", 32768, 0x0160, 0x0110, ""},
        AclkUseCase{"TimerOnSmclk", 0, 0x0160, 0x0210, ""},
        // CCI2B is ACLK, CCI2A a pin.
        AclkUseCase{"CaptureOfAclk", 0, 0x0166, 0x5100, "Timer_A captures" + kNoAclk},
        AclkUseCase{"CaptureOfPin", 0, 0x0166, 0x4100, ""},
        AclkUseCase{"WatchdogOnAclk", 0, 0x0120, 0x5A1C, "The watchdog counts" + kNoAclk},
        AclkUseCase{"WatchdogHeldOnAclk", 0, 0x0120, 0x5A84, ""}),
    case_name<AclkUseCase>);

}  // namespace
