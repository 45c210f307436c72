// The compiled compute workload in device mode with Timer_A's CCR0 interrupt
// at 1 kHz (the modelled timer counting SMCLK from the DCO at RSEL 7, DCO 7,
// some 4.5 MHz), against the same workload without a device: instructions
// per second of the run loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "chip/chip.h"
#include "console/memcon.h"
#include "console/terminal.h"
#include "loader/hex.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr int BATCH = 10000;
constexpr uint16_t HANDLER = 0xFF00;   // INC &0x09F0; RETI
constexpr uint16_t HANDLED = 0x09F0;
constexpr uint16_t TACTL = 0x0160, TACCTL0 = 0x0162, TACCR0 = 0x0172;

std::vector<uint8_t> image;
uint64_t accepted = 0;
void count_accept(unsigned) { ++accepted; }

bool load(benchmark::State& state, const std::string& path) {
  if (image.empty()) {
    memcon_reset(false);
    std::memset(memory, 0, sizeof memory);
    std::memset(memory + 0x1000, 0xFF, 0x10000 - 0x1000);
    if (hex_load(path.c_str(), memory, sizeof memory) != 0) {
      state.SkipWithError(("cannot load " + path + "; build the firmware first").c_str());
      return false;
    }
    image.assign(memory, memory + sizeof memory);
  }
  std::memcpy(memory, image.data(), sizeof memory);
  std::memset(reg, 0, sizeof reg);
  cycles = 0;
  memcon_reset(false);
  return true;
}

void pace_for_4mhz() {
  frequency = 4000000;
  slice_cycles = frequency / 220;
  cycles_per_ms = frequency / 1000;
  start_tick = clk_tick_ms();
}

void io_write(uint16_t addr, uint16_t value) { io_handler(addr)->write(addr, false, value); }

// The stack of the start-up code moves to the top of the F149's RAM; the
// serial port's flags stay set.
bool start_device(benchmark::State& state, const std::string& path, bool interrupt) {
  if (!load(state, path) || chip_select("msp430f149") != 0) return false;
  mcu_device_reset(RESET_POR);
  for (uint32_t a = 0x1100; a + 4 <= 0x10000; a += 2) {
    if (mem_word(static_cast<uint16_t>(a)) == 0x4031 && mem_word(static_cast<uint16_t>(a + 2)) == 0x1000) {
      mem_set_word(static_cast<uint16_t>(a + 2), 0x0A00);
      break;
    }
  }
  mem_set_word(HANDLER, 0x5392);
  mem_set_word(HANDLER + 2, HANDLED);
  mem_set_word(HANDLER + 4, 0x1300);
  mem_set_word(irq_vector_address(static_cast<unsigned>(device->vector[IS_TIMER_A0])), HANDLER);
  cpu_code_changed();
  io_handler(0x0057)->write(0x0057, true, 0x87);  // BCSCTL1: XT2OFF, RSEL 7
  io_handler(0x0056)->write(0x0056, true, 0xE0);  // DCOCTL: DCO 7
  if (clock_period[CLK_SMCLK] == 0) return false;
  io_write(TACCR0, static_cast<uint16_t>(PS_PER_MS / clock_period[CLK_SMCLK] - 1));
  io_write(TACCTL0, interrupt ? 0x0010 : 0);  // CCIE
  io_write(TACTL, 0x0200 | 0x0010 | 0x0004);  // SMCLK, up, clear
  irq_on_accept(static_cast<unsigned>(device->vector[IS_TIMER_A0]), count_accept);
  accepted = 0;
  reg[PC] = mem_word(0xFFFE);
  reg[SR] = SR_GIE;
  return true;
}

void serial_ready() {
  memory[IFG1] |= UTXIFG0;
  memcon_take_out();
  memcon_take_err();
}

void report(benchmark::State& state, uint64_t steps) {
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  state.counters["cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

void bench_plain(benchmark::State& state, const std::string& path) {
  if (!load(state, path)) return;
  mcu_reset();
  pace_for_4mhz();
  uint64_t steps = 0;
  for (auto _ : state) {
    run_simulation(BATCH);
    steps += BATCH;
    serial_ready();
  }
  report(state, steps);
}

// interrupt false: the timer counts, nobody asks for its flag.
void bench_device(benchmark::State& state, const std::string& path, bool interrupt) {
  if (!start_device(state, path, interrupt)) return;
  pace_for_4mhz();
  uint64_t steps = 0;
  for (auto _ : state) {
    run_simulation(BATCH);
    steps += BATCH;
    serial_ready();
  }
  report(state, steps);
  state.counters["interrupts"] = static_cast<double>(accepted);
  state.counters["smclk_khz"] = static_cast<double>(PS_PER_MS / clock_period[CLK_SMCLK]);
  state.counters["sim_ms"] = static_cast<double>(sim_now() / PS_PER_MS);
  chip_deselect();
}

const std::string compute_hex = std::string(CORVANE_FIRMWARE_DIR) + "/bench_compute.hex";

BENCHMARK_CAPTURE(bench_plain, compute, compute_hex);
BENCHMARK_CAPTURE(bench_device, timer_quiet, compute_hex, false);
BENCHMARK_CAPTURE(bench_device, timer_a_1khz, compute_hex, true);

}  // namespace

BENCHMARK_MAIN();
