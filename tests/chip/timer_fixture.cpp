// The timer test bench, and pins that only record what the timers drive
// (weak: the port module's own pins take their place once it is linked).
#include "timer_fixture.h"

#include <utility>

#include "chip/device.h"
#include "chip/links.h"
#include "chip/pins.h"
#include "chip/timer_a.h"
#include "chip/timer_b.h"
#include "mcu/state.h"

std::vector<PinChange> pin_double_outputs;

namespace {

bool double_used = false;
bool inputs[PIN_PORTS + 1][8];
void (*input_fns[PIN_PORTS + 1][8])(unsigned, unsigned, bool);
std::vector<OutChange>* recording = nullptr;

void record_out(unsigned timer, unsigned block, bool level) {
  if (recording != nullptr) recording->push_back({timer, block, level, sim_now()});
}

}  // namespace

__attribute__((weak)) void pin_function_out(unsigned port, unsigned bit, bool level) {
  pin_double_outputs.push_back({port, bit, level});
}
__attribute__((weak)) bool pin_input(unsigned port, unsigned bit) { return inputs[port][bit]; }
__attribute__((weak)) uint32_t pin_millivolts(unsigned port, unsigned bit) { return inputs[port][bit] ? 3000 : 0; }
__attribute__((weak)) void pin_drive(unsigned port, unsigned bit, bool level) {
  if (inputs[port][bit] == level) return;
  inputs[port][bit] = level;
  if (input_fns[port][bit] != nullptr) input_fns[port][bit](port, bit, level);
}
__attribute__((weak)) void pin_drive_millivolts(unsigned port, unsigned bit, uint32_t mv) {
  pin_drive(port, bit, mv >= 1500);
}
__attribute__((weak)) void pin_on_input(unsigned port, unsigned bit, void (*fn)(unsigned, unsigned, bool)) {
  double_used = true;
  input_fns[port][bit] = fn;
}
__attribute__((weak)) bool pin_level(unsigned port, unsigned bit) { return inputs[port][bit]; }
__attribute__((weak)) void (*pin_observer)(unsigned port, unsigned bit, bool level, SimTime when) = nullptr;

bool pin_double_in_use() { return double_used; }

void pin_double_reset() {
  pin_double_outputs.clear();
  double_used = false;
  for (auto& port : inputs) {
    for (bool& b : port) b = false;
  }
  for (auto& port : input_fns) {
    for (auto*& fn : port) fn = nullptr;
  }
}

void TimerBench::SetUp() {
  io_detach_all();
  sched_clear();
  io_cpu_clock(0);
  io_time_reset();
  clock_period[CLK_MCLK] = SMCLK_PS;
  clock_period[CLK_SMCLK] = SMCLK_PS;
  clock_epoch[CLK_SMCLK] = SMCLK_EPOCH;
  clock_period[CLK_ACLK] = ACLK_PS;
  clock_epoch[CLK_ACLK] = ACLK_EPOCH;
  pin_double_reset();
  recording = &outs;
  link_timer_out = record_out;
  link_comp_a_out = nullptr;
  device = device_find("msp430f149");
  ASSERT_NE(device, nullptr);
  timer_a_attach(*device);
  timer_b_attach(*device);
  pin_double_outputs.clear();
}

void TimerBench::TearDown() {
  io_detach_all();
  link_timer_out = nullptr;
  link_comp_a_out = nullptr;
  recording = nullptr;
  device = nullptr;
}

uint16_t TimerBench::rd(uint16_t addr) {
  const IoHandler* h = io_handler(addr);
  EXPECT_NE(h, nullptr) << std::hex << addr;
  return h == nullptr ? 0 : h->read(addr, false);
}

void TimerBench::wr(uint16_t addr, uint16_t value) {
  const IoHandler* h = io_handler(addr);
  EXPECT_NE(h, nullptr) << std::hex << addr;
  if (h != nullptr) h->write(addr, false, value);
}

void TimerBench::run_until(SimTime t) {
  for (;;) {
    const SimTime next = sched_next();
    if (next > t) break;
    io_time_advance(next);
    sched_run_due();
  }
  io_time_advance(t);
  sched_run_due();
}
