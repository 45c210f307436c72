// Timer_B7 of the F149: counter lengths, the compare latches with their load
// events and groups, TBIV, its pins.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/device.h"
#include "chip/pins.h"
#include "chip/timer_b.h"
#include "mcu/io.h"
#include "mcu/state.h"
#include "timer_fixture.h"

namespace {

constexpr uint16_t TBCTL = 0x0180, TBR = 0x0190, TBIV = 0x011E;
constexpr uint16_t tbcctl(unsigned x) { return static_cast<uint16_t>(0x0182 + 2 * x); }
constexpr uint16_t tbccr(unsigned x) { return static_cast<uint16_t>(0x0192 + 2 * x); }
constexpr uint16_t TBSSEL_SMCLK = 0x0200, MC_UP = 0x10, MC_CONT = 0x20, MC_UPDOWN = 0x30;
constexpr uint16_t TBIE = 0x02, TBIFG = 0x01;
constexpr uint16_t cntl(unsigned n) { return static_cast<uint16_t>(n << 11); }
constexpr uint16_t tbclgrp(unsigned n) { return static_cast<uint16_t>(n << 13); }
constexpr uint16_t clld(unsigned n) { return static_cast<uint16_t>(n << 9); }
constexpr uint16_t CM_RISE = 0x4000, CCIS_B = 0x1000, CCIS_GND = 0x2000, CCIS_VCC = 0x3000, CAP = 0x0100,
                   CCIE = 0x0010, CCI = 0x0008, OUT = 0x0004, CCIFG = 0x0001;
constexpr unsigned VEC_TB0 = 13, VEC_TB1 = 12;

using TimerB = TimerBench;

// The ticks of the next n interrupts of TBCCR1..6 and TBIFG, each taken
// through TBIV.
std::vector<uint64_t> next_ticks(unsigned n, std::vector<uint16_t>* ivs = nullptr) {
  std::vector<uint64_t> ticks;
  for (unsigned k = 0; k < n; ++k) {
    const SimTime t = sched_next();
    if (t == SIM_NEVER) break;
    TimerBench::run_until(t);
    ticks.push_back((t - SMCLK_EPOCH) / SMCLK_PS + 1);
    const uint16_t iv = TimerBench::rd(TBIV);
    if (ivs != nullptr) ivs->push_back(iv);
  }
  return ticks;
}

// ---- counter lengths ---------------------------------------------------------------------

struct LengthCase {
  const char* name;
  uint16_t ctl;
  uint16_t ccr0;
  uint32_t max;
};

class TimerBLength : public TimerBench, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(TimerBLength, CountsToItsMaximumThenZero) {
  const LengthCase& c = GetParam();
  wr(tbccr(0), c.ccr0);
  wr(TBCTL, static_cast<uint16_t>(TBSSEL_SMCLK | TBIE | c.ctl));
  EXPECT_EQ(sched_next(), tick_at(c.max + 1)) << "TBIFG at TBR(max) to 0";
  run_until(us(c.max));
  EXPECT_EQ(rd(TBR), c.max);
  run_until(us(c.max + 1));
  EXPECT_EQ(rd(TBR), 0);
  EXPECT_EQ(rd(TBCTL) & TBIFG, TBIFG);
  EXPECT_EQ(rd(TBIV), 0x0E);
}

INSTANTIATE_TEST_SUITE_P(
    Cntl, TimerBLength,
    ::testing::Values(LengthCase{"bits16", MC_CONT | cntl(0), 0, 0xFFFF},
                      LengthCase{"bits12", MC_CONT | cntl(1), 0, 0x0FFF},
                      LengthCase{"bits10", MC_CONT | cntl(2), 0, 0x03FF},
                      LengthCase{"bits8", MC_CONT | cntl(3), 0, 0x00FF},
                      LengthCase{"up_period_beyond_length", MC_UP | cntl(3), 300, 0x00FF},
                      LengthCase{"updown_period_beyond_length", MC_UPDOWN | cntl(3), 300, 0x00FF},
                      LengthCase{"up_within_length", MC_UP | cntl(2), 99, 99}),
    case_name<LengthCase>);

// ---- compare latches ---------------------------------------------------------------------

struct LatchCase {
  const char* name;
  uint16_t mc;
  uint16_t ccr0;
  unsigned load;  // CLLD of TBCCTL1
  std::vector<uint64_t> ticks;  // TBCCR1's compares after TBCCR1 goes from 50 to 80 at tick 20
};

class TimerBLatch : public TimerBench, public ::testing::WithParamInterface<LatchCase> {};

TEST_P(TimerBLatch, LoadEvent) {
  const LatchCase& c = GetParam();
  wr(tbccr(0), c.ccr0);
  wr(tbcctl(1), CCIE);
  wr(tbccr(1), 50);
  wr(TBCTL, static_cast<uint16_t>(TBSSEL_SMCLK | c.mc));
  run_until(us(20));
  wr(tbcctl(1), static_cast<uint16_t>(CCIE | clld(c.load)));
  wr(tbccr(1), 80);
  EXPECT_EQ(rd(tbccr(1)), 80) << "TBCCRx reads what was written";
  EXPECT_EQ(next_ticks(static_cast<unsigned>(c.ticks.size())), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Clld, TimerBLatch,
    ::testing::Values(LatchCase{"up_immediate", MC_UP, 99, 0, {80, 180}},
                      LatchCase{"up_at_zero", MC_UP, 99, 1, {50, 180}},
                      LatchCase{"up_clld2_at_zero", MC_UP, 99, 2, {50, 180}},
                      LatchCase{"up_at_old_tbcl1", MC_UP, 99, 3, {50, 80, 180}},
                      LatchCase{"updown_at_zero", MC_UPDOWN, 100, 1, {50, 150, 280}},
                      LatchCase{"updown_at_tbcl0_or_zero", MC_UPDOWN, 100, 2, {50, 120, 280}},
                      LatchCase{"continuous_at_zero", MC_CONT, 0, 1, {50, 65536 + 80}}),
    case_name<LatchCase>);

TEST_F(TimerB, GroupedLatchesLoadOnlyOnceEveryMemberIsWritten) {
  wr(tbccr(0), 99);
  wr(tbccr(1), 50);
  wr(tbccr(2), 60);
  wr(tbcctl(1), CCIE | clld(1));
  wr(TBCTL, TBSSEL_SMCLK | MC_UP | tbclgrp(1));  // TBCL1+TBCL2, TBCCR1's CLLD
  run_until(us(20));
  wr(tbccr(1), 80);
  EXPECT_EQ(next_ticks(3), (std::vector<uint64_t>{50, 150, 250})) << "TBCCR2 not yet written";
  wr(tbccr(2), 60);  // the same value counts as written
  EXPECT_EQ(next_ticks(2), (std::vector<uint64_t>{380, 480}));
}

TEST_F(TimerB, GroupWithAZeroControllingClldLoadsAtOnce) {
  wr(tbccr(0), 99);
  wr(tbccr(1), 50);
  wr(tbcctl(1), CCIE);
  wr(TBCTL, TBSSEL_SMCLK | MC_UP | tbclgrp(3));
  run_until(us(20));
  wr(tbccr(1), 80);
  EXPECT_EQ(next_ticks(1), (std::vector<uint64_t>{80}));
}

TEST_F(TimerB, CaptureFillsTbccrButNotTheLatch) {
  wr(tbccr(0), 99);
  wr(tbccr(1), 50);
  wr(TBCTL, TBSSEL_SMCLK | MC_UP);
  run_until(us(10));
  wr(tbcctl(1), CM_RISE | CCIS_GND | CAP);
  wr(tbcctl(1), CM_RISE | CCIS_VCC | CAP);
  EXPECT_EQ(rd(tbccr(1)), 10);
  wr(tbcctl(1), CCIE);  // compare again: TBCL1 still 50
  EXPECT_EQ(next_ticks(1), (std::vector<uint64_t>{50}));
}

// ---- TBIV, outputs, inputs ------------------------------------------------------------------

TEST_F(TimerB, TbivOrderAndClearing) {
  for (unsigned x = 1; x < 7; ++x) wr(tbcctl(x), CCIE | CCIFG);
  wr(TBCTL, TBIE | TBIFG);
  EXPECT_NE(irq_pending & (1u << VEC_TB1), 0u);
  std::vector<uint16_t> seen;
  for (int k = 0; k < 8; ++k) seen.push_back(rd(TBIV));
  EXPECT_EQ(seen, (std::vector<uint16_t>{2, 4, 6, 8, 0x0A, 0x0C, 0x0E, 0}));
  EXPECT_EQ(irq_pending, 0);
}

TEST_F(TimerB, Ccr0HasItsOwnVector) {
  wr(tbccr(0), 9);
  wr(tbcctl(0), CCIE);
  wr(TBCTL, TBSSEL_SMCLK | MC_UP);
  run_until(sched_next());
  EXPECT_EQ(irq_pending, 1u << VEC_TB0);
  irq_accepted(VEC_TB0);
  EXPECT_EQ(rd(tbcctl(0)) & CCIFG, 0);
  EXPECT_EQ(sched_next(), tick_at(19));
}

TEST_F(TimerB, Tb0PwmReachesTheLink) {
  wr(tbccr(0), 9);
  wr(tbcctl(0), 4 << 5);  // toggle on EQU0
  wr(TBCTL, TBSSEL_SMCLK | MC_UP);
  run_until(tick_at(29));
  EXPECT_EQ(outs, (std::vector<OutChange>{
                      {1, 0, true, tick_at(9)}, {1, 0, false, tick_at(19)}, {1, 0, true, tick_at(29)}}));
}

TEST_F(TimerB, OutputsDriveP4) {
  for (unsigned x = 0; x < 8; ++x) route_out(4, x);
  for (unsigned x = 0; x < 7; x += 2) wr(tbcctl(x), OUT);
  for (unsigned x = 0; x < 8; ++x) EXPECT_EQ(pin_level(4, x), x % 2 == 0 && x < 7) << x;
}

TEST_F(TimerB, Cci6bIsAclkAndTbclkCounts) {
  wr(tbcctl(6), CCIS_B);
  run_until(aclk_edge(1) + ACLK_PS / 4);
  EXPECT_EQ(rd(tbcctl(6)) & CCI, CCI);
  wr(TBCTL, MC_CONT);  // TBCLK, P4.7
  for (int k = 0; k < 5; ++k) {
    pin_drive(4, 7, true);
    pin_drive(4, 7, false);
  }
  EXPECT_EQ(rd(TBR), 5);
}

TEST_F(TimerB, ThreeBlocksMapThreeRegisters) {
  io_detach_all();
  Device d = *device_find("msp430f149");
  d.timer_b_blocks = 3;
  timer_b_attach(d);
  EXPECT_NE(io_handler(tbcctl(2)), nullptr);
  EXPECT_EQ(io_handler(tbcctl(3)), nullptr);
  EXPECT_EQ(io_handler(tbccr(3)), nullptr);
  wr(tbcctl(2), CCIE | CCIFG);
  wr(TBCTL, TBIE | TBIFG);
  EXPECT_EQ(rd(TBIV), 4);
  EXPECT_EQ(rd(TBIV), 0x0E);
}

TEST_F(TimerB, ResetClearsEveryRegister) {
  wr(tbccr(3), 44);
  wr(tbcctl(5), CCIE | CCIFG | clld(2));
  wr(TBCTL, TBSSEL_SMCLK | MC_CONT | cntl(2) | tbclgrp(1) | TBIE);
  run_until(us(50));
  io_reset_all(RESET_POR);
  EXPECT_EQ(mem_word(TBCTL), 0);
  EXPECT_EQ(mem_word(TBR), 0);
  EXPECT_EQ(mem_word(TBIV), 0);
  for (unsigned x = 0; x < 7; ++x) {
    EXPECT_EQ(mem_word(tbcctl(x)), 0) << x;
    EXPECT_EQ(mem_word(tbccr(x)), 0) << x;
  }
  EXPECT_EQ(irq_pending, 0);
}

}  // namespace
