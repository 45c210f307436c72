// The host's part of a device-mode run: the trace fed by the pins'
// observer, the stimulus and the time limit on their event slots, USART1's
// endpoint.
#include "chip/device.h"
#include "chip/pins.h"
#include "chip/wdt.h"
#include "console/platform.h"
#include "host/host.h"
#include "host/stimulus.h"
#include "host/uart1.h"
#include "host/vcd.h"

namespace {

bool started = false;

// The chip's reset as the driver set it; the host's wrapper runs it.
void (*chip_reset)(int kind) = nullptr;

// Simulated time that a power-on reset during the run took back (the chip's
// clock starts from 0 again): the trace, the stimulus and the time limit
// count from the run's start, so they add it.
SimTime time_taken_back = 0;

SimTime host_now() { return sim_now() + time_taken_back; }

// Posts for a time of the run in the chip's present time base.
void post_at(unsigned slot, SimTime run_time) {
  sched_post(slot, run_time > time_taken_back ? run_time - time_taken_back : 0);
}

// The run's time of a reset in progress (the pins change then), else
// SIM_NEVER.
SimTime resetting_at = SIM_NEVER;

void post_host_events();

void reset_and_keep_time(int kind) {
  const SimTime before = sim_now();
  resetting_at = host_now();
  chip_reset(kind);
  resetting_at = SIM_NEVER;
  const SimTime after = sim_now();
  if (after < before) {
    time_taken_back += before - after;
    post_host_events();  // the reset posted them in the old time base
  }
}

// A level from the file reaches the trace at its own time, also when the
// CPU was in the middle of an instruction then.
void drive_at_its_time(unsigned port, unsigned bit, bool level) {
  const SimTime at = stim_applying_at > time_taken_back ? stim_applying_at - time_taken_back : 0;
  pin_drive_at(port, bit, level, at < sim_now() ? at : sim_now());
}

constexpr PinSink pins_sink{drive_at_its_time, pin_drive_millivolts, wdt_rst_pin};

void post_next_change() {
  if (stim_next < stim_changes.size()) post_at(EV_PINS, stim_changes[stim_next].when);
}

// The changes that are due, in the file's order; then the next one waits.
void on_pins() {
  const SimTime next = stim_apply_due(host_now(), pins_sink);
  if (next != SIM_NEVER) post_at(EV_PINS, next);
}

void on_host() {
  if (sim_time_limit == 0) return;
  if (host_now() < sim_time_limit) {
    post_at(EV_HOST, sim_time_limit);
    return;
  }
  if (io_end_request == 0) {
    err_printf("Simulated time limit reached.\n");
    io_end_request = HOST_TIME_LIMIT;
  }
}

void observe(unsigned port, unsigned bit, bool level, SimTime when) {
  vcd_change(port, bit, level, resetting_at != SIM_NEVER ? resetting_at : when + time_taken_back);
}

void post_host_events() {
  post_next_change();
  if (sim_time_limit != 0) post_at(EV_HOST, sim_time_limit);
}

// A reset clears every event slot; the host's go on where they were.
void host_reset(int) { post_host_events(); }

constexpr Peripheral host_peripheral{"host", host_reset, nullptr, nullptr, nullptr};

}  // namespace

int host_start() {
  if (device == nullptr) return 0;
  started = true;
  const unsigned ports = device->ports < PIN_PORTS ? device->ports : PIN_PORTS;
  // The port first: when it is taken, no trace file is emptied.
  if (uart1_choice.kind != UART1_NONE && uart1_open(uart1_choice) != 0) return 1;
  if (vcd_path != nullptr) {
    if (vcd_open(vcd_path) != 0) return 1;
    uint8_t levels[VCD_MAX_PORTS] = {};
    for (unsigned p = 1; p <= ports; ++p) {
      for (unsigned b = 0; b < 8; ++b) {
        if (pin_level(p, b)) levels[p - 1] = static_cast<uint8_t>(levels[p - 1] | (1u << b));
      }
    }
    vcd_begin(device->name, ports, levels, sim_now());
    pin_observer = observe;
  }
  stim_next = 0;
  time_taken_back = 0;
  if (io_reset != reset_and_keep_time) {
    chip_reset = io_reset;
    if (chip_reset != nullptr) io_reset = reset_and_keep_time;
  }
  sched_handler(EV_PINS, on_pins);
  sched_handler(EV_HOST, on_host);
  io_attach(&host_peripheral);
  post_host_events();
  return 0;
}

void host_poll() { uart1_poll(); }

void host_end() {
  if (!started) return;
  started = false;
  if (pin_observer == observe) pin_observer = nullptr;
  if (io_reset == reset_and_keep_time) io_reset = chip_reset;
  vcd_finish(host_now());
  uart1_close();
}
