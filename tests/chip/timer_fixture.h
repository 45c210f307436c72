// A Timer_A/Timer_B test bench on mcu/io.h: the clocks set by hand, time
// moved event by event, outputs heard through link_timer_out; the pins are
// the port module's when it is linked, else a stand-in (timer_fixture.cpp).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mcu/io.h"

// SMCLK at 1 MHz with its rising edges half a microsecond off the whole
// microseconds: a timer started at 0 has counted n ticks at n us.
constexpr uint64_t SMCLK_PS = 1000000;
constexpr SimTime SMCLK_EPOCH = 500000;
// ACLK at 32768 Hz, low at 0, its k-th rising edge (k >= 1) at aclk_edge(k).
constexpr uint64_t ACLK_PS = 30517578;
constexpr SimTime ACLK_EPOCH = ACLK_PS / 2;
constexpr SimTime aclk_edge(uint64_t k) { return ACLK_EPOCH + (k - 1) * ACLK_PS; }
// SMCLK edges in (a, b].
constexpr uint64_t smclk_edges(SimTime a, SimTime b) {
  auto upto = [](SimTime t) { return t < SMCLK_EPOCH ? 0 : (t - SMCLK_EPOCH) / SMCLK_PS + 1; };
  return upto(b) - upto(a);
}

struct OutChange {
  unsigned timer, block;
  bool level;
  SimTime when;
  bool operator==(const OutChange&) const = default;
};


// Test names from the rows' name field.
template <class Row>
std::string case_name(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

class TimerBench : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:

  // Lets a pin show its timer function (PxSEL, PxDIR) where a port exists.
  static void route_out(unsigned port, unsigned bit);
  static uint16_t rd(uint16_t addr);
  static void wr(uint16_t addr, uint16_t value);
  // Runs every event up to and at t, then moves time to t.
  static void run_until(SimTime t);
  static SimTime us(double v) { return static_cast<SimTime>(v * 1e6); }
  // Time of the n-th SMCLK tick after 0.
  static SimTime tick_at(uint64_t n) { return SMCLK_EPOCH + (n - 1) * SMCLK_PS; }

  std::vector<OutChange> outs;
};
