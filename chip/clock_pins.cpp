// Each shown clock toggles its pin at its edges: high from a rising edge
// (clock_epoch + k * clock_period) for half a period. One event slot holds
// the earliest next edge; the pins hear each edge at its own time.
#include "chip/clock_pins.h"

#include "chip/links.h"
#include "chip/pins.h"
#include "mcu/io.h"

namespace {

struct ClockPin {
  uint8_t port, bit;
  uint8_t clk;  // ClockId
};
// The family's clock pins; a device without P5 (the F12x2) has the first two.
constexpr ClockPin table[] = {
    {1, 4, CLK_SMCLK}, {2, 0, CLK_ACLK}, {5, 4, CLK_MCLK}, {5, 5, CLK_SMCLK}, {5, 6, CLK_ACLK},
};
constexpr unsigned PINS_MAX = sizeof table / sizeof table[0];

unsigned table_size = 0;  // the rows whose port the device has
bool shown[PINS_MAX];     // the pin shows its clock, which runs
bool level[PINS_MAX];     // the level last given to the pin
SimTime due[PINS_MAX];    // a shown clock's next change

bool runs(const ClockPin& p) { return clock_period[p.clk] != 0 && pin_shows_function(p.port, p.bit); }

// The clock's level at t and the time of its next change after t.
bool level_at(unsigned clk, SimTime t, SimTime* next) {
  const uint64_t per = clock_period[clk];
  const SimTime epoch = clock_epoch[clk];
  if (t < epoch) {
    *next = epoch;
    return false;
  }
  const uint64_t phase = (t - epoch) % per, high = per / 2;
  if (phase < high) {
    *next = t - phase + high;
    return true;
  }
  *next = t - phase + per;
  return false;
}

void put(unsigned k, bool v, SimTime when) {
  if (level[k] == v) return;
  level[k] = v;
  pin_function_out_at(table[k].port, table[k].bit, v, when);
}

// The shown clocks' edges up to now, earliest first, each at its own time,
// but none after another peripheral's event that is due (the trace gets
// every change in the order of time); then the next one is posted, to run
// again after that event if it is due.
void catch_up() {
  sched_cancel(EV_CLOCK_PINS);
  const SimTime other = sched_next();
  const SimTime now = sim_now();
  const SimTime until = other < now ? other : now;
  for (;;) {
    unsigned first = table_size;
    for (unsigned k = 0; k < table_size; ++k) {
      if (shown[k] && due[k] <= until && (first == table_size || due[k] < due[first])) first = k;
    }
    if (first == table_size) break;
    const SimTime at = due[first];
    put(first, level_at(table[first].clk, at, &due[first]), at);
  }
  SimTime next = SIM_NEVER;
  for (unsigned k = 0; k < table_size; ++k) {
    if (shown[k] && due[k] < next) next = due[k];
  }
  if (next == SIM_NEVER) {
    sched_cancel(EV_CLOCK_PINS);
  } else {
    sched_post(EV_CLOCK_PINS, next);
  }
}

// Which pins show a running clock, and their levels now (a clock that
// changed starts again from its new epoch).
void refresh() {
  const SimTime now = sim_now();
  for (unsigned k = 0; k < table_size; ++k) {
    shown[k] = runs(table[k]);
    if (shown[k]) {
      put(k, level_at(table[k].clk, now, &due[k]), now);
    } else {
      put(k, false, now);
    }
  }
  catch_up();
}

void on_port(unsigned port) {
  for (unsigned k = 0; k < table_size; ++k) {
    if (table[k].port == port && shown[k] != runs(table[k])) {
      catch_up();
      refresh();
      return;
    }
  }
}

void on_reset(int) {
  for (unsigned k = 0; k < table_size; ++k) {
    shown[k] = false;
    level[k] = false;
    due[k] = SIM_NEVER;
  }
  refresh();
}

constexpr Peripheral peripheral = {"clock outputs", on_reset, catch_up, refresh, nullptr};

}  // namespace

void clock_pins_attach(const Device& d) {
  table_size = 0;
  while (table_size < PINS_MAX && table[table_size].port <= d.ports) ++table_size;
  io_attach(&peripheral);
  sched_handler(EV_CLOCK_PINS, catch_up);
  link_port_select = on_port;
  link_port_write = catch_up;
  on_reset(RESET_POR);
}

bool clock_pins_run() {
  for (unsigned k = 0; k < table_size; ++k) {
    if (shown[k]) return true;
  }
  return false;
}
