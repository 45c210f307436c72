// The run loop's part for a device: events, requests, sleep and pacing in
// simulated time.
#include <cstring>

#include "app/driver.h"
#include "chip/chip.h"
#include "chip/clock_pins.h"
#include "chip/sfr.h"
#include "chip/timer.h"
#include "console/platform.h"
#include "console/terminal.h"
#include "host/host.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/observe.h"
#include "run/run.h"

namespace {

constexpr unsigned RX_MASK = sizeof rx_fifo - 1;
// The longest wait on the host (a key ends it early, and it ends at the
// time limit) between two looks at the limits and an attached debugger.
constexpr uint32_t SLEEP_SLICE_MS = 250;
// Pacing while the CPU runs: a look at the wall clock per this much
// simulated time.
constexpr SimTime PACE_SLICE = 4 * PS_PER_MS;

// The instruction after one that set GIE runs before a request is taken.
bool hold_requests = false;
SimTime paced_at = 0;

// Wall milliseconds since the run began.
uint64_t wall_ms() { return static_cast<uint32_t>(clk_tick_ms() - start_tick); }

// A wait of at most ms on the host, up to the time limit at the latest.
uint32_t wait_ms(uint64_t ms) {
  if (ms > SLEEP_SLICE_MS) ms = SLEEP_SLICE_MS;
  if (time_limit_ms != 0) {
    const uint64_t wall = wall_ms();
    const uint64_t left = time_limit_ms > wall ? time_limit_ms - wall : 0;
    if (left < ms) ms = left + 1;
  }
  return static_cast<uint32_t>(ms);
}

// Pacing: simulated time runs no faster than wall time.
void pace_device() {
  const SimTime now = sim_now();
  if (run_unpaced != 0 || now - paced_at < PACE_SLICE) return;
  paced_at = now;
  const uint64_t sim = now / PS_PER_MS;
  const uint64_t wall = wall_ms();
  if (sim > wall) clk_sleep_ms(wait_ms(sim - wall));
}

// The request to take now: the highest pending vector that may be taken
// (maskable ones need GIE and, right after EINT, one more instruction), or -1.
int request_to_take(bool maskable_held) {
  const bool maskable = (reg[SR] & SR_GIE) != 0 && !maskable_held;
  const uint16_t may = maskable ? 0x7FFF : static_cast<uint16_t>(1u << IRQ_NMI);
  const uint16_t take = irq_pending & may;
  return take == 0 ? -1 : 31 - __builtin_clz(take);
}

// Whether anything can ever wake the CPU that is off: a request that may be
// taken once its source raises it, an event to come or the terminal's
// keys; a watchdog that can reset the chip counts as well, and so does the
// host's pin stimulus (it may pull RST/NMI low).
bool can_wake() {
  const bool gie = (reg[SR] & SR_GIE) != 0;
  const bool nmi = (memory[SFR_IE1] & SFR_NMI_ENABLES) != 0;
  constexpr uint16_t WDTCTL_ADDR = 0x0120;
  constexpr uint8_t WDTHOLD = 0x80, WDTTMSEL = 0x10;
  const bool wdt_reset = (memory[WDTCTL_ADDR] & (WDTHOLD | WDTTMSEL)) == 0 && sched_when(EV_WDT) != SIM_NEVER;
  const bool stimulus = sched_when(EV_PINS) != SIM_NEVER;
  if (!gie && !nmi && !wdt_reset && !stimulus) return false;
  if (sched_next() != SIM_NEVER) return true;
  // Only a received character is left (a USART with its interrupt enabled
  // and a host side that can send: the terminal, USART1's TCP client).
  const uint8_t ie = device != nullptr && device->usart0_in_ifg2 ? memory[SFR_IE2] & 0x01 : memory[SFR_IE1] & 0x40;
  const bool usart1 = device != nullptr && (device->peripherals & per_bit(PER_USART1)) != 0 &&
                      (memory[SFR_IE2] & 0x10) != 0 && serial_host[1].rx_ready != nullptr;
  return gie && ((ie != 0 && serial_host[0].rx_ready != nullptr) || usart1);
}

// A CPU that nothing can wake still leaves the timers' outputs and the
// clocks running on their pins (PWM firmware sleeps with GIE clear): time goes on to the
// limit of a run that has one (--time, or the wall clock while paced).
bool outputs_go_on() {
  return (sim_time_limit != 0 || run_unpaced == 0) && (timer_outputs_run() || clock_pins_run());
}

// While the CPU does not run: time moves to target (the next event or the
// end of a hold). Paced, the host sleeps one slice at most towards its wall
// time and wakes for a key; simulated time follows the wall clock.
void let_time_pass(SimTime target) {
  if (run_unpaced != 0) {
    if (target != SIM_NEVER) {
      io_time_advance(target);
    } else {
      clk_wait_input_ms(wait_ms(SLEEP_SLICE_MS));  // only a key can wake it
    }
    return;
  }
  const uint64_t wall = wall_ms();
  const uint64_t target_ms = target == SIM_NEVER ? UINT64_MAX : (target + PS_PER_MS - 1) / PS_PER_MS;
  if (target_ms > wall) {
    const uint64_t wait = target_ms - wall;
    clk_wait_input_ms(wait_ms(wait));
  }
  const SimTime reached = static_cast<SimTime>(wall_ms()) * PS_PER_MS;
  io_time_advance(reached < target ? reached : target);
  paced_at = sim_now();
}

int serial_rx_ready() {
  return (rx_in & RX_MASK) == (rx_out & RX_MASK) ? -1 : rx_fifo[rx_out & RX_MASK];
}
void serial_rx_take() {
  if ((rx_in & RX_MASK) != (rx_out & RX_MASK)) rx_out = (rx_out + 1) & RX_MASK;
}
void serial_tx(uint8_t byte) { term_putc(byte); }

}  // namespace

void run_device_reset() {
  hold_requests = false;
  run_stops_forget();
  paced_at = sim_now();
}

void run_serial_attach() { serial_host[0] = SerialHost{serial_tx, serial_rx_ready, serial_rx_take}; }

uint64_t run_device(uint64_t max, bool step, int* result) {
  // Events due and requests to take; an entry's cycles may bring more.
  for (;;) {
    sched_run_due();
    if (io_end_request != 0) {
      *result = io_end_request;
      return max;
    }
    const int v = request_to_take(hold_requests && (reg[SR] & SR_CPUOFF) == 0);
    if (v < 0) break;
    hold_requests = false;
    const uint16_t at = irq_vector_address(static_cast<unsigned>(v));
    if (mem_word(at) == 0xFFFF) {
      err_printf("Interrupt vector %04X (%s) has no handler!\n", at, chip_vector_source(static_cast<unsigned>(v)));
      *result = 1;
      return max;
    }
    uint16_t before[16];
    const uint64_t cycle_before = cycles;
    if (observe_active) std::memcpy(before, reg, sizeof before);
    cpu_interrupt(static_cast<unsigned>(v));
    if (observe_active) observe_interrupt(static_cast<unsigned>(v), before, cycle_before);
    // A debugger, a stop flag or a bad handler address wants the run loop
    // at the handler's entry.
    const uint16_t pc = reg[PC];
    if (step || pc < 0x0200 || (run_stop_table[pc] & run_stop_mask) != 0 || run_hook != nullptr) return 0;
  }
  const bool off = (reg[SR] & SR_CPUOFF) != 0;
  const SimTime now = sim_now();
  if (off || now < io_cpu_held_until) {
    if (off && !can_wake() && !outputs_go_on()) {
      err_printf("The CPU is off and nothing can wake it! (SR=%04X)\n", reg[SR]);
      *result = RUN_ASLEEP;
      return max;
    }
    SimTime target = sched_next();
    if (!off && io_cpu_held_until < target) target = io_cpu_held_until;
    let_time_pass(target);
    return max;
  }
  pace_device();
  const bool gie = (reg[SR] & SR_GIE) != 0;
  const uint64_t limit = hold_requests ? 1 : max;
  run_deadline = io_cycle_at(sched_next());
  cpu_reti_done = false;
  uint64_t ran;
  if (step) {
    cpu_step();
    ran = 1;
  } else {
    // A trace or a profile sees every instruction (observe.h).
    if (!observe_active) run_stops_check();
    ran = observe_active ? observe_run(limit, run_stop_table, run_stop_mask)
                         : cpu_run(limit, run_stop_table, run_stop_mask);
  }
  run_deadline = UINT64_MAX;
  hold_requests = !gie && (reg[SR] & SR_GIE) != 0 && !cpu_reti_done;
  io_sr_check();
  return ran;
}
