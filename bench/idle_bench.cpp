// Host cost of a device that sleeps: an msp430f149 in LPM3 woken once per
// simulated second by a request (a test source, since no module here needs
// a clock), paced against the wall clock for a few seconds, with the host
// CPU time it took; then the same firmware unpaced for an hour of simulated
// time, with its wall time. Prints figures; asserts nothing.
#include <chrono>
#include <cstring>
#include <ctime>

#include "app/driver.h"
#include "chip/chip.h"
#include "chip/sfr.h"
#include "console/platform.h"
#include "mcu/engine.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr uint16_t MAIN = 0xF000;
constexpr uint16_t HANDLER = 0xF100;
constexpr uint16_t COUNT = 0x0200;

void wake() {
  irq_line(10, 1, true);
  sched_post(EV_HOST, sim_now() + PS_PER_S);
}
void taken(unsigned) { irq_line(10, 1, false); }
void end_run() { io_end_request = RUN_LIMIT; }

constexpr Peripheral source = {"WAKE", nullptr, nullptr, nullptr, nullptr};

void setup(SimTime end) {
  std::memset(memory, 0, 0x1000);
  std::memset(memory + 0x1000, 0xFF, 0x10000 - 0x1000);
  chip_select("msp430f149");
  io_detach_all();
  sfr_attach(*device);
  io_attach(&source);
  sched_handler(EV_HOST, wake);
  sched_handler(EV_PINS, end_run);
  irq_on_accept(10, taken);
  io_reset = mcu_device_reset;
  // MOV #0x0A00, SP; BIS #LPM3+GIE, SR; JMP $ -- INC &COUNT; RETI
  const uint16_t code[] = {0x4031, 0x0A00, 0xD032, 0x00D8, 0x3FFF};
  for (unsigned k = 0; k < 5; ++k) mem_set_word(static_cast<uint16_t>(MAIN + 2 * k), code[k]);
  mem_set_word(HANDLER, 0x5392);
  mem_set_word(HANDLER + 2, COUNT);
  mem_set_word(HANDLER + 4, 0x1300);
  mem_set_word(irq_vector_address(10), HANDLER);
  mem_set_word(0xFFFE, MAIN);
  cpu_code_changed();
  cycles = 0;
  io_time_reset();
  mcu_device_reset(RESET_POR);
  io_cpu_clock(PS_PER_S / 1000000);
  sched_post(EV_HOST, PS_PER_S);
  sched_post(EV_PINS, end);
  io_end_request = 0;
  start_tick = clk_tick_ms();
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main() {
  constexpr unsigned PACED_S = 5;
  console_in = con_open_input();  // a key could end the waits early
  setup(PACED_S * PS_PER_S);
  run_unpaced = 0;
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  run_simulation(UINT64_MAX);
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  out_printf("\npaced LPM3, 1 wake-up/s: %u wake-ups, %.1f ms CPU in %.2f s wall = %.3f%% of a core\n",
              mem_word(COUNT), cpu * 1000, wall, 100 * cpu / wall);

  setup(3600 * PS_PER_S);
  run_unpaced = 1;
  const auto wall1 = std::chrono::steady_clock::now();
  run_simulation(UINT64_MAX);
  const double hour = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall1).count();
  out_printf("\nunpaced LPM3, an hour with 1 wake-up/s: %u wake-ups in %.3f s wall\n", mem_word(COUNT), hour);
  chip_deselect();
  con_close_input(console_in);
  return 0;
}
