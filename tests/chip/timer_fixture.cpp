// The timer test bench, and stand-in pins (weak: the port module's own take
// their place once it is linked).
#include "timer_fixture.h"

#include <utility>

#include "chip/device.h"
#include "chip/links.h"
#include "chip/pins.h"
#include "chip/timer_a.h"
#include "chip/timer_b.h"
#include "mcu/state.h"

// Present when the port module is linked.
void port_attach(const Device& d) __attribute__((weak));

namespace {

bool inputs[PIN_PORTS + 1][8];
bool func_set[PIN_PORTS + 1][8];
bool func_level[PIN_PORTS + 1][8];
void (*input_fns[PIN_PORTS + 1][8])(unsigned, unsigned, bool);
std::vector<OutChange>* recording = nullptr;

void record_out(unsigned timer, unsigned block, bool level) {
  if (recording != nullptr) recording->push_back({timer, block, level, sim_now()});
}

}  // namespace

__attribute__((weak)) void pin_function_out(unsigned port, unsigned bit, bool level) {
  func_set[port][bit] = true;
  func_level[port][bit] = level;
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
  input_fns[port][bit] = fn;
}
__attribute__((weak)) bool pin_level(unsigned port, unsigned bit) {
  return func_set[port][bit] ? func_level[port][bit] : inputs[port][bit];
}
__attribute__((weak)) void (*pin_observer)(unsigned port, unsigned bit, bool level, SimTime when) = nullptr;

namespace {

void pins_reset() {
  for (unsigned p = 0; p <= PIN_PORTS; ++p) {
    for (unsigned b = 0; b < 8; ++b) {
      inputs[p][b] = false;
      func_set[p][b] = false;
      func_level[p][b] = false;
      input_fns[p][b] = nullptr;
    }
  }
}

}  // namespace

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
  pins_reset();
  recording = &outs;
  link_timer_out = record_out;
  link_comp_a_out = nullptr;
  device = device_find("msp430f149");
  ASSERT_NE(device, nullptr);
  if (port_attach != nullptr) port_attach(*device);  // before the timers listen to its pins
  timer_a_attach(*device);
  timer_b_attach(*device);
  io_reset_all(RESET_POR);
  outs.clear();
}

void TimerBench::route_out(unsigned port, unsigned bit) {
  struct PortAddr {
    uint16_t dir, sel;
  };
  constexpr PortAddr ADDR[PIN_PORTS] = {{0x22, 0x26}, {0x2A, 0x2E}, {0x1A, 0x1B},
                                        {0x1E, 0x1F}, {0x32, 0x33}, {0x36, 0x37}};
  const PortAddr& a = ADDR[port - 1];
  for (uint16_t r : {a.sel, a.dir}) {
    const IoHandler* h = io_handler(r);
    if (h != nullptr) h->write(r, true, static_cast<uint16_t>(memory[r] | (1u << bit)));
  }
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
