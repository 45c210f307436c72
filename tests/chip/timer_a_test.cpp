// Timer_A3 against the family guide's timing descriptions: counts in each
// mode, the moments of CCIFG and TAIFG, the divider, captures, the output
// unit's sequences, TAIV.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/links.h"
#include "chip/pins.h"
#include "mcu/io.h"
#include "mcu/state.h"
#include "timer_fixture.h"

namespace {

constexpr uint16_t TACTL = 0x0160, TACCTL0 = 0x0162, TACCTL1 = 0x0164, TACCTL2 = 0x0166;
constexpr uint16_t TAR = 0x0170, TACCR0 = 0x0172, TACCR1 = 0x0174, TACCR2 = 0x0176, TAIV = 0x012E;
constexpr uint16_t TASSEL_TACLK = 0x0000, TASSEL_ACLK = 0x0100, TASSEL_SMCLK = 0x0200;
constexpr uint16_t MC_STOP = 0x00, MC_UP = 0x10, MC_CONT = 0x20, MC_UPDOWN = 0x30;
constexpr uint16_t TACLR = 0x04, TAIE = 0x02, TAIFG = 0x01;
constexpr uint16_t CM_RISE = 0x4000, CM_FALL = 0x8000, CM_BOTH = 0xC000;
constexpr uint16_t CCIS_A = 0x0000, CCIS_B = 0x1000, CCIS_GND = 0x2000, CCIS_VCC = 0x3000;
constexpr uint16_t SCS = 0x0800, CAP = 0x0100, CCIE = 0x0010, CCI = 0x0008, OUT = 0x0004, COV = 0x0002,
                   CCIFG = 0x0001;
constexpr uint16_t outmod(unsigned m) { return static_cast<uint16_t>(m << 5); }
constexpr uint16_t id(unsigned d) { return static_cast<uint16_t>(d << 6); }

// The F149's vectors of Timer_A.
constexpr unsigned VEC_TA0 = 6, VEC_TA1 = 5;

using TimerA = TimerBench;

// ---- counting ------------------------------------------------------------------------

struct CountCase {
  const char* name;
  uint16_t ctl;
  uint16_t ccr0;
  uint64_t at_us;  // SMCLK ticks since the start
  uint16_t tar;
};

class TimerACount : public TimerBench, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TimerACount, CounterValue) {
  const CountCase& c = GetParam();
  wr(TACCR0, c.ccr0);
  wr(TACTL, static_cast<uint16_t>(TASSEL_SMCLK | c.ctl));
  run_until(us(static_cast<double>(c.at_us)));
  EXPECT_EQ(rd(TAR), c.tar);
  EXPECT_EQ(mem_word(TAR), c.tar);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TimerACount,
    ::testing::Values(CountCase{"stop", MC_STOP, 99, 100, 0},
                      CountCase{"up_half", MC_UP, 99, 50, 50},
                      CountCase{"up_at_ccr0", MC_UP, 99, 99, 99},
                      CountCase{"up_wraps_after_ccr0", MC_UP, 99, 100, 0},
                      CountCase{"up_second_period", MC_UP, 99, 150, 50},
                      CountCase{"up_zero_period_holds", MC_UP, 0, 100, 0},
                      CountCase{"continuous", MC_CONT, 99, 50000, 50000},
                      CountCase{"continuous_wraps", MC_CONT, 99, 70000, 70000 - 65536},
                      CountCase{"updown_top", MC_UPDOWN, 100, 100, 100},
                      CountCase{"updown_down", MC_UPDOWN, 100, 150, 50},
                      CountCase{"updown_zero", MC_UPDOWN, 100, 200, 0},
                      CountCase{"updown_up_again", MC_UPDOWN, 100, 250, 50},
                      CountCase{"div2", static_cast<uint16_t>(MC_CONT | id(1)), 0, 101, 50},
                      CountCase{"div4", static_cast<uint16_t>(MC_CONT | id(2)), 0, 103, 25},
                      CountCase{"div8_up", static_cast<uint16_t>(MC_UP | id(3)), 99, 400, 50},
                      CountCase{"div8_up_wrap", static_cast<uint16_t>(MC_UP | id(3)), 99, 800, 0},
                      CountCase{"an_hour_continuous", MC_CONT, 0, 3600000000ull, 3600000000ull % 65536},
                      CountCase{"an_hour_up", MC_UP, 999, 3600000123ull, 123},
                      CountCase{"an_hour_updown_going_down", MC_UPDOWN, 100, 3600000150ull, 50}),
    case_name<CountCase>);

TEST_F(TimerA, UpDownKeepsItsDirectionWhenStoppedAndTaclrClearsIt) {
  wr(TACCR0, 100);
  wr(TACTL, TASSEL_SMCLK | MC_UPDOWN);
  run_until(us(150));  // 50, counting down
  wr(TACTL, TASSEL_SMCLK | MC_STOP);
  run_until(us(200));
  EXPECT_EQ(rd(TAR), 50);
  wr(TACTL, TASSEL_SMCLK | MC_UPDOWN);
  run_until(us(210));
  EXPECT_EQ(rd(TAR), 40);
  wr(TACTL, TASSEL_SMCLK | MC_UPDOWN | TACLR);
  EXPECT_EQ(rd(TAR), 0);
  EXPECT_EQ(rd(TACTL) & TACLR, 0) << "TACLR reads 0";
  run_until(us(220));
  EXPECT_EQ(rd(TAR), 10);
}

TEST_F(TimerA, TaclrRestartsTheDivider) {
  wr(TACTL, TASSEL_SMCLK | MC_CONT | id(3));
  run_until(us(13));  // 1 tick, 5 edges into the next
  EXPECT_EQ(rd(TAR), 1);
  wr(TACTL, TASSEL_SMCLK | MC_CONT | id(3) | TACLR);
  run_until(us(20));
  EXPECT_EQ(rd(TAR), 0) << "7 edges since the clear";
  run_until(us(21));
  EXPECT_EQ(rd(TAR), 1);
}

TEST_F(TimerA, AShorterPeriodBelowTheCountRollsToZero) {
  wr(TACCR0, 1000);
  wr(TACTL, TASSEL_SMCLK | MC_UP);
  run_until(us(500));
  wr(TACCR0, 100);
  run_until(us(501));
  EXPECT_EQ(rd(TAR), 0);
  run_until(us(601));
  EXPECT_EQ(rd(TAR), 100);
}

TEST_F(TimerA, UpDownTurnsDownWhenThePeriodFallsBelowTheCount) {
  wr(TACCR0, 1000);
  wr(TACTL, TASSEL_SMCLK | MC_UPDOWN);
  run_until(us(500));
  wr(TACCR0, 100);
  run_until(us(510));
  EXPECT_EQ(rd(TAR), 490);
}

TEST_F(TimerA, WritingTarMovesTheCount) {
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  run_until(us(10));
  wr(TAR, 0xFFF0);
  run_until(us(26));
  EXPECT_EQ(rd(TAR), 0);
  EXPECT_NE(rd(TACTL) & TAIFG, 0);
}

TEST_F(TimerA, AStoppedClockStopsTheTimerAndItsEvents) {
  wr(TACCR0, 999);
  wr(TACCTL0, CCIE);
  wr(TACTL, TASSEL_SMCLK | MC_UP);
  run_until(us(300));
  clock_period[CLK_SMCLK] = 0;
  io_clocks_changed();
  EXPECT_EQ(sched_next(), SIM_NEVER);
  run_until(us(5000));
  EXPECT_EQ(rd(TAR), 300);
  EXPECT_EQ(irq_pending, 0);
  // SMCLK again, at 2 MHz from 5000 us on.
  clock_period[CLK_SMCLK] = SMCLK_PS / 2;
  clock_epoch[CLK_SMCLK] = us(5000) + SMCLK_PS / 4;
  io_clocks_changed();
  run_until(us(5100));
  EXPECT_EQ(rd(TAR), 500);
}

TEST_F(TimerA, CountsAclk) {
  wr(TACTL, TASSEL_ACLK | MC_CONT);
  run_until(aclk_edge(32768));  // about a second
  EXPECT_EQ(rd(TAR), 32768);
}

TEST_F(TimerA, CountsTaclkEdges) {
  wr(TACTL, TASSEL_TACLK | MC_CONT | id(1));
  for (int k = 0; k < 7; ++k) {
    pin_drive(1, 0, true);
    pin_drive(1, 0, false);
  }
  EXPECT_EQ(rd(TAR), 3) << "7 rising edges through /2";
  run_until(us(100));
  EXPECT_EQ(rd(TAR), 3) << "SMCLK does not count";
}

TEST_F(TimerA, CountsInclkEdges) {
  wr(TACTL, 0x0300 | MC_UP);  // INCLK: P2.1
  wr(TACCR0, 2);
  for (int k = 0; k < 4; ++k) {
    pin_drive(2, 1, true);
    pin_drive(2, 1, false);
  }
  EXPECT_EQ(rd(TAR), 1) << "0 1 2 0 1";
  EXPECT_NE(rd(TACCTL0) & CCIFG, 0);
}

TEST_F(TimerA, ByteWritesChangeTheirHalfOfTheRegister) {
  wr(TACCR1, 0x1234);
  const IoHandler* h = io_handler(TACCR1 + 1);
  ASSERT_NE(h, nullptr);
  h->write(TACCR1 + 1, true, 0xAB);
  EXPECT_EQ(rd(TACCR1), 0xAB34);
  EXPECT_EQ(h->read(TACCR1 + 1, true), 0xAB);
  EXPECT_EQ(h->read(TACCR1, true), 0x34);
}

TEST_F(TimerA, UnusedBitsReadZero) {
  wr(TACTL, 0xFFFF & ~MC_UPDOWN);
  EXPECT_EQ(rd(TACTL), 0x03C3);
  wr(TACCTL1, 0xFFFF & ~CAP & ~(7u << 5) & ~CCIS_VCC);
  EXPECT_EQ(rd(TACCTL1) & 0x0608, 0) << "SCCI, bit 9 and CCI are not written";
}

// ---- flag moments ---------------------------------------------------------------------

struct FlagCase {
  const char* name;
  uint16_t ctl;  // with TAIE when the overflow is asked
  uint16_t ccr0, ccr1;
  uint16_t cctl0, cctl1;
  unsigned vector;
  uint64_t tick;  // the SMCLK tick after which the flag is set
};

class TimerAFlags : public TimerBench, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(TimerAFlags, SetAtTheGuidesMoment) {
  const FlagCase& c = GetParam();
  wr(TACCR0, c.ccr0);
  wr(TACCR1, c.ccr1);
  wr(TACCTL0, c.cctl0);
  wr(TACCTL1, c.cctl1);
  wr(TACTL, static_cast<uint16_t>(TASSEL_SMCLK | c.ctl));
  EXPECT_EQ(sched_next(), tick_at(c.tick)) << "the event posted is the flag's";
  run_until(tick_at(c.tick) - 1);
  EXPECT_EQ(irq_pending & (1u << c.vector), 0u);
  run_until(tick_at(c.tick));
  EXPECT_NE(irq_pending & (1u << c.vector), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, TimerAFlags,
    ::testing::Values(
        FlagCase{"up_ccr0_at_ccr0", MC_UP, 99, 0, CCIE, 0, VEC_TA0, 99},
        FlagCase{"up_taifg_at_ccr0_to_0", MC_UP | TAIE, 99, 0, 0, 0, VEC_TA1, 100},
        FlagCase{"up_ccr1", MC_UP, 99, 40, 0, CCIE, VEC_TA1, 40},
        FlagCase{"up_ccr1_beyond_period_never_then_ccr0", MC_UP, 99, 200, CCIE, CCIE, VEC_TA0, 99},
        FlagCase{"continuous_taifg_at_ffff_to_0", MC_CONT | TAIE, 99, 0, 0, 0, VEC_TA1, 65536},
        FlagCase{"continuous_ccr0", MC_CONT, 5000, 0, CCIE, 0, VEC_TA0, 5000},
        FlagCase{"continuous_ccr1_zero_after_wrap", MC_CONT, 0, 0, 0, CCIE, VEC_TA1, 65536},
        FlagCase{"updown_ccr0_at_top", MC_UPDOWN, 100, 0, CCIE, 0, VEC_TA0, 100},
        FlagCase{"updown_taifg_at_1_to_0", MC_UPDOWN | TAIE, 100, 0, 0, 0, VEC_TA1, 200},
        FlagCase{"updown_ccr1_going_up", MC_UPDOWN, 100, 30, 0, CCIE, VEC_TA1, 30},
        FlagCase{"div4_up_ccr0", MC_UP | id(2), 9, 0, CCIE, 0, VEC_TA0, 36}),
    case_name<FlagCase>);

TEST_F(TimerA, UpDownSetsCcr1GoingUpAndGoingDown) {
  wr(TACCR0, 100);
  wr(TACCR1, 30);
  wr(TACCTL1, CCIE);
  wr(TACTL, TASSEL_SMCLK | MC_UPDOWN);
  std::vector<SimTime> seen;
  for (int k = 0; k < 4; ++k) {
    const SimTime t = sched_next();
    run_until(t);
    seen.push_back(t);
    EXPECT_EQ(rd(TAIV), 2);  // takes the flag
  }
  EXPECT_EQ(seen, (std::vector<SimTime>{tick_at(30), tick_at(170), tick_at(230), tick_at(370)}));
}

TEST_F(TimerA, FlagsWithoutEnablesPostNothingButReadRight) {
  wr(TACCR0, 99);
  wr(TACTL, TASSEL_SMCLK | MC_UP);
  EXPECT_EQ(sched_next(), SIM_NEVER);
  run_until(us(99));
  EXPECT_EQ(rd(TACCTL0) & CCIFG, CCIFG);
  EXPECT_EQ(rd(TACTL) & TAIFG, 0);
  run_until(us(100));
  EXPECT_EQ(rd(TACTL) & TAIFG, TAIFG);
  EXPECT_EQ(irq_pending, 0);
}

// ---- TAIV and the request lines -------------------------------------------------------

TEST_F(TimerA, TaivGivesTheHighestEnabledSourceAndReadingClearsIt) {
  wr(TACCTL1, CCIE | CCIFG);
  wr(TACCTL2, CCIE | CCIFG);
  wr(TACTL, TAIE | TAIFG);
  EXPECT_NE(irq_pending & (1u << VEC_TA1), 0u);
  EXPECT_EQ(mem_word(TAIV), 2);
  EXPECT_EQ(mem_word(TAIV), 2) << "a debugger's look takes nothing";
  EXPECT_EQ(rd(TAIV), 2);
  EXPECT_EQ(rd(TACCTL1) & CCIFG, 0);
  EXPECT_EQ(rd(TAIV), 4);
  EXPECT_EQ(rd(TACCTL2) & CCIFG, 0);
  EXPECT_NE(irq_pending & (1u << VEC_TA1), 0u);
  EXPECT_EQ(rd(TAIV), 0x0A);
  EXPECT_EQ(rd(TACTL) & TAIFG, 0);
  EXPECT_EQ(irq_pending & (1u << VEC_TA1), 0u);
  EXPECT_EQ(rd(TAIV), 0);
}

TEST_F(TimerA, TaivSkipsFlagsWhoseEnableIsClear) {
  wr(TACCTL1, CCIFG);
  wr(TACTL, TAIE | TAIFG);
  EXPECT_EQ(rd(TAIV), 0x0A);
  EXPECT_EQ(rd(TACCTL1) & CCIFG, CCIFG);
  EXPECT_EQ(irq_pending, 0);
}

TEST_F(TimerA, SoftwareCcifg0RequestsAndTheAcceptClearsIt) {
  wr(TACCTL0, CCIE | CCIFG);
  EXPECT_EQ(irq_pending, 1u << VEC_TA0);
  irq_accepted(VEC_TA0);
  EXPECT_EQ(rd(TACCTL0) & CCIFG, 0);
  EXPECT_EQ(irq_pending, 0);
}

TEST_F(TimerA, ResetClearsEveryRegister) {
  wr(TACCR0, 500);
  wr(TACCR2, 7);
  wr(TACCTL1, outmod(4) | CCIE | CCIFG);
  wr(TACTL, TASSEL_SMCLK | MC_UP | TAIE);
  run_until(us(300));
  io_reset_all(RESET_PUC);
  for (uint16_t a : {TACTL, TACCTL0, TACCTL1, TACCTL2, TAR, TACCR0, TACCR1, TACCR2, TAIV}) {
    EXPECT_EQ(mem_word(a), 0) << std::hex << a;
  }
  EXPECT_EQ(irq_pending, 0);
  EXPECT_EQ(sched_next(), SIM_NEVER);
  run_until(us(600));
  EXPECT_EQ(rd(TAR), 0);
}

// ---- captures -------------------------------------------------------------------------

struct SoftCaptureCase {
  const char* name;
  uint16_t cm;
  std::vector<uint16_t> inputs;  // CCIS written in turn, 1 us apart, from 10 us
  uint16_t ccr;                  // TACCR1 after them
  uint16_t flags;                // CCIFG | COV
};

class TimerASoftCapture : public TimerBench, public ::testing::WithParamInterface<SoftCaptureCase> {};

TEST_P(TimerASoftCapture, TogglingCcisBetweenGndAndVcc) {
  const SoftCaptureCase& c = GetParam();
  wr(TACCTL1, static_cast<uint16_t>(c.cm | CCIS_GND | CAP));
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  uint64_t t = 10;
  for (uint16_t in : c.inputs) {
    run_until(us(static_cast<double>(t++)));
    wr(TACCTL1, static_cast<uint16_t>(c.cm | in | CAP | (rd(TACCTL1) & (COV | CCIFG))));
  }
  EXPECT_EQ(rd(TACCR1), c.ccr);
  EXPECT_EQ(rd(TACCTL1) & (COV | CCIFG), c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TimerASoftCapture,
    ::testing::Values(SoftCaptureCase{"rising", CM_RISE, {CCIS_VCC}, 10, CCIFG},
                      SoftCaptureCase{"rising_ignores_falling", CM_RISE, {CCIS_VCC, CCIS_GND}, 10, CCIFG},
                      SoftCaptureCase{"falling", CM_FALL, {CCIS_VCC, CCIS_GND}, 11, CCIFG},
                      SoftCaptureCase{"both_twice_overflows", CM_BOTH, {CCIS_VCC, CCIS_GND}, 11, CCIFG | COV},
                      SoftCaptureCase{"rising_twice_overflows", CM_RISE, {CCIS_VCC, CCIS_GND, CCIS_VCC}, 12,
                                      CCIFG | COV},
                      SoftCaptureCase{"no_capture_mode", 0, {CCIS_VCC, CCIS_GND}, 0, 0},
                      SoftCaptureCase{"same_level_no_edge", CM_BOTH, {CCIS_GND}, 0, 0}),
    case_name<SoftCaptureCase>);

TEST_F(TimerA, ClearingCcifgBetweenCapturesAvoidsCov) {
  wr(TACCTL1, CM_BOTH | CCIS_GND | CAP);
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  run_until(us(5));
  wr(TACCTL1, CM_BOTH | CCIS_VCC | CAP);
  EXPECT_EQ(rd(TACCTL1) & (CCIFG | COV), CCIFG);
  wr(TACCTL1, CM_BOTH | CCIS_VCC | CAP);  // CCIFG cleared
  run_until(us(8));
  wr(TACCTL1, CM_BOTH | CCIS_GND | CAP);
  EXPECT_EQ(rd(TACCTL1) & (CCIFG | COV), CCIFG);
  EXPECT_EQ(rd(TACCR1), 8);
}

TEST_F(TimerA, CciReadsTheSelectedInput) {
  wr(TACCTL1, CCIS_VCC);
  EXPECT_EQ(rd(TACCTL1) & CCI, CCI);
  wr(TACCTL1, CCIS_GND);
  EXPECT_EQ(rd(TACCTL1) & CCI, 0);
  // CCI2B is ACLK: high in the first half of its period.
  wr(TACCTL2, CCIS_B);
  EXPECT_EQ(rd(TACCTL2) & CCI, 0);
  run_until(aclk_edge(1) + ACLK_PS / 4);
  EXPECT_EQ(rd(TACCTL2) & CCI, CCI);
  run_until(aclk_edge(1) + ACLK_PS * 3 / 4);
  EXPECT_EQ(rd(TACCTL2) & CCI, 0);
}

// The software FLL: Timer_A from SMCLK captures ACLK's rising edges on CCR2.
TEST_F(TimerA, Ccr2CapturesAclkEdgesByPolling) {
  wr(TACCTL2, CM_RISE | CCIS_B | CAP);
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  SimTime t = 0;
  uint16_t last = 0;
  for (uint64_t k = 1; k <= 32; ++k) {
    while ((rd(TACCTL2) & CCIFG) == 0) {
      t += 3 * SMCLK_PS;  // a polling loop's pace
      run_until(t);
    }
    const uint16_t cap = rd(TACCR2);
    EXPECT_EQ(cap, smclk_edges(0, aclk_edge(k))) << k;
    EXPECT_EQ(rd(TACCTL2) & COV, 0);
    if (k > 1) {
      EXPECT_TRUE(cap - last == 30 || cap - last == 31) << cap - last;
    }
    last = cap;
    wr(TACCTL2, CM_RISE | CCIS_B | CAP);
  }
}

TEST_F(TimerA, SelectingAclkWhileItIsHighIsAnEdge) {
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  run_until(aclk_edge(1) + ACLK_PS / 4);
  wr(TACCTL2, CM_RISE | CCIS_B | CAP);
  EXPECT_EQ(rd(TACCTL2) & CCIFG, CCIFG);
  EXPECT_EQ(rd(TACCR2), smclk_edges(0, aclk_edge(1) + ACLK_PS / 4));
}

TEST_F(TimerA, Ccr2AclkCaptureInterruptFallsOnTheEdge) {
  wr(TACCTL2, CM_RISE | CCIS_B | CAP | CCIE);
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  EXPECT_EQ(sched_next(), aclk_edge(1));
  run_until(aclk_edge(1));
  EXPECT_NE(irq_pending & (1u << VEC_TA1), 0u);
  EXPECT_EQ(rd(TAIV), 4);
  EXPECT_EQ(rd(TACCR2), smclk_edges(0, aclk_edge(1)));
  EXPECT_EQ(sched_next(), aclk_edge(2));
}

TEST_F(TimerA, MissedAclkCapturesSetCovAndKeepTheLast) {
  wr(TACCTL2, CM_BOTH | CCIS_B | CAP);
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  run_until(aclk_edge(10) + 1000);
  EXPECT_EQ(rd(TACCTL2) & (CCIFG | COV), CCIFG | COV);
  EXPECT_EQ(rd(TACCR2), smclk_edges(0, aclk_edge(10)));
}

TEST_F(TimerA, CapturesPinEdges) {
  wr(TACCTL0, CM_FALL | CCIS_A | CAP | SCS | CCIE);  // CCI0A is P1.1
  wr(TACCTL1, CM_RISE | CCIS_A | CAP);               // CCI1A is P1.2
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  run_until(us(20));
  pin_drive(1, 1, true);
  EXPECT_EQ(irq_pending, 0);
  EXPECT_EQ(rd(TACCTL0) & CCI, CCI);
  run_until(us(35));
  pin_drive(1, 1, false);
  EXPECT_EQ(rd(TACCR0), 35);
  EXPECT_EQ(irq_pending, 1u << VEC_TA0);
  run_until(us(40));
  pin_drive(2, 2, true);  // CCI0B: not selected
  pin_drive(1, 2, true);
  EXPECT_EQ(rd(TACCR1), 40);
  EXPECT_EQ(rd(TACCR0), 35);
}

TEST_F(TimerA, Cci1bIsComparatorAsOutput) {
  ASSERT_NE(link_comp_a_out, nullptr);
  wr(TACCTL1, CM_RISE | CCIS_B | CAP);
  wr(TACTL, TASSEL_SMCLK | MC_CONT);
  run_until(us(77));
  link_comp_a_out(true);
  EXPECT_EQ(rd(TACCR1), 77);
  EXPECT_EQ(rd(TACCTL1) & (CCI | CCIFG), CCI | CCIFG);
  link_comp_a_out(false);
  EXPECT_EQ(rd(TACCTL1) & CCI, 0);
}

// ---- the output unit --------------------------------------------------------------------

struct OutCase {
  const char* name;
  uint16_t mc;
  uint16_t ccr0, ccr1;
  unsigned mode;
  bool initial;                        // OUT in mode 0 first
  std::vector<std::pair<bool, uint64_t>> seq;  // level, SMCLK tick
};

class TimerAOutputs : public TimerBench, public ::testing::WithParamInterface<OutCase> {};

TEST_P(TimerAOutputs, SequenceOfOut1) {
  const OutCase& c = GetParam();
  wr(TACCR0, c.ccr0);
  wr(TACCR1, c.ccr1);
  wr(TACCTL1, c.initial ? OUT : 0);
  outs.clear();
  wr(TACCTL1, outmod(c.mode));
  wr(TACTL, static_cast<uint16_t>(TASSEL_SMCLK | c.mc));
  const uint64_t last = c.seq.empty() ? 100 : c.seq.back().second;
  run_until(tick_at(last) + 1);
  std::vector<OutChange> want;
  for (const auto& [level, tick] : c.seq) want.push_back({0, 1, level, tick_at(tick)});
  EXPECT_EQ(outs, want);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TimerAOutputs,
    ::testing::Values(
        OutCase{"up_set", MC_UP, 9, 3, 1, false, {{true, 3}}},
        OutCase{"up_toggle_reset", MC_UP, 9, 3, 2, false, {{true, 3}, {false, 9}, {true, 13}, {false, 19}}},
        OutCase{"up_set_reset", MC_UP, 9, 3, 3, false, {{true, 3}, {false, 9}, {true, 13}, {false, 19}}},
        OutCase{"up_toggle", MC_UP, 9, 3, 4, false, {{true, 3}, {false, 13}, {true, 23}}},
        OutCase{"up_reset", MC_UP, 9, 3, 5, true, {{false, 3}}},
        OutCase{"up_toggle_set", MC_UP, 9, 3, 6, false, {{true, 3}, {false, 13}, {true, 19}, {false, 23}}},
        OutCase{"up_reset_set", MC_UP, 9, 3, 7, false, {{true, 9}, {false, 13}, {true, 19}, {false, 23}}},
        OutCase{"up_reset_set_full_duty", MC_UP, 9, 9, 7, false, {{true, 9}}},
        OutCase{"updown_toggle_set", MC_UPDOWN, 10, 4, 6, false,
                {{true, 4}, {false, 16}, {true, 24}, {false, 36}}},
        OutCase{"updown_toggle_reset", MC_UPDOWN, 10, 4, 2, false,
                {{true, 4}, {false, 10}, {true, 16}, {false, 24}, {true, 36}}},
        OutCase{"continuous_toggle", MC_CONT, 0, 100, 4, false, {{true, 100}, {false, 65636}}}),
    case_name<OutCase>);

TEST_F(TimerA, OutputMode0ShowsOutAtOnce) {
  run_until(us(5));
  wr(TACCTL2, OUT);
  wr(TACCTL2, 0);
  EXPECT_EQ(outs, (std::vector<OutChange>{{0, 2, true, us(5)}, {0, 2, false, us(5)}}));
}

TEST_F(TimerA, OutputsDriveTheDataSheetsPins) {
  struct Pin {
    unsigned port, bit, block;
  };
  constexpr Pin PINS[] = {{1, 1, 0}, {1, 5, 0}, {2, 7, 0}, {1, 2, 1}, {1, 6, 1},
                          {2, 3, 1}, {1, 3, 2}, {1, 7, 2}, {2, 4, 2}};
  for (const Pin& p : PINS) route_out(p.port, p.bit);
  route_out(1, 4);
  for (unsigned block = 0; block < 3; ++block) {
    wr(static_cast<uint16_t>(TACCTL0 + 2 * block), OUT);
    for (const Pin& p : PINS) {
      EXPECT_EQ(pin_level(p.port, p.bit), p.block <= block) << "P" << p.port << "." << p.bit;
    }
  }
  EXPECT_FALSE(pin_level(1, 4));
}

TEST_F(TimerA, PwmRunsForLongWithAnEventPerEdge) {
  wr(TACCR0, 999);
  wr(TACCR1, 250);
  wr(TACCTL1, outmod(7));
  wr(TACTL, TASSEL_SMCLK | MC_UP);
  run_until(us(1000000));  // one second: 1000 periods
  // Set at each CCR0 (ticks 999 + 1000k), reset at CCR1 (1250 + 1000k).
  ASSERT_EQ(outs.size(), 1999u);
  EXPECT_EQ(outs[0], (OutChange{0, 1, true, tick_at(999)}));
  EXPECT_EQ(outs[1997], (OutChange{0, 1, false, tick_at(999250)}));
  EXPECT_EQ(outs.back(), (OutChange{0, 1, true, tick_at(999999)}));
}

}  // namespace
