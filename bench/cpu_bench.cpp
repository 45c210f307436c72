// Simulated instructions and cycles per second: cpu_step one at a time,
// cpu_run with the translator and with the block engine alone (its
// pre-decoded blocks), and the simulation loop itself, on the compiled
// compute-bound firmware, on the mixed-mode loop and on a loop of calls and
// returns; the compute firmware also in device mode with a timer interrupt
// at 1 kHz. The fresh and warm runs of 10 M instructions tell what
// translating costs: a fresh run starts with no code translated, a warm one
// with the code of the last run kept.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "chip/chip.h"
#include "chip/sfr.h"
#include "console/memcon.h"
#include "console/terminal.h"
#include "loader/hex.h"
#include "mcu/io.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr int BATCH = 100000;  // steps between two checks of the benchmark's clock

struct Image {
  std::vector<uint8_t> memory;  // as after initialisation
  bool ok = false;
};

// Loads an image as the driver does (erased flash, image, reset) and keeps a copy.
Image load_image(const std::string& path) {
  Image image;
  memcon_reset(false);
  std::memset(memory, 0, sizeof memory);
  std::memset(memory + 0x1000, 0xFF, 0x10000 - 0x1000);
  if (hex_load(path.c_str(), memory, sizeof memory) != 0) return image;
  image.memory.assign(memory, memory + sizeof memory);
  image.ok = true;
  return image;
}

// keep_code: the image's code is known to be what ran last, so the
// translations made for it stay.
bool start(benchmark::State& state, const std::string& path, bool keep_code = false) {
  static std::string loaded_path;
  static Image image;
  if (loaded_path != path) {
    image = load_image(path);
    loaded_path = path;
  }
  if (!image.ok) {
    state.SkipWithError(("cannot load " + path + "; build the firmware first").c_str());
    return false;
  }
  std::memcpy(memory, image.memory.data(), sizeof memory);
  if (!keep_code) cpu_code_changed();
  std::memset(reg, 0, sizeof reg);
  mcu_reset();
  memory[IFG1] |= UTXIFG0;
  cycles = 0;
  memcon_reset(false);
  return true;
}

// Between batches, as the simulation loop does between chunks: the serial
// transmitter is ready again. PC below 0x0200 ends a run; the firmware starts
// again from its image.
void between_batches(benchmark::State& state, const std::string& path) {
  memory[IFG1] |= UTXIFG0;
  memcon_take_out();
  if (reg[PC] < 0x0200 || reg[PC] == 0xFFFF) {
    const uint64_t c = cycles;
    start(state, path);
    cycles = c;
  }
}

void report(benchmark::State& state, uint64_t steps, uint64_t cyc) {
  state.SetItemsProcessed(static_cast<int64_t>(steps));
  state.counters["instructions"] = benchmark::Counter(static_cast<double>(steps),
                                                      benchmark::Counter::kIsRate);
  state.counters["cycles"] = benchmark::Counter(static_cast<double>(cyc),
                                                benchmark::Counter::kIsRate);
}

void bench_cpu_step(benchmark::State& state, const std::string& path) {
  if (!start(state, path)) return;
  uint64_t steps = 0;
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) cpu_step();
    steps += BATCH;
    between_batches(state, path);
  }
  report(state, steps, cycles);
}

// Many instructions per call, through the translator (off: the block engine
// alone).
void bench_cpu_run(benchmark::State& state, const std::string& path, int off) {
  jit_off = off;
  if (!start(state, path)) return;
  uint64_t steps = 0;
  for (auto _ : state) {
    steps += cpu_run(BATCH, breakpoints, BP_STOP);
    between_batches(state, path);
  }
  report(state, steps, cycles);
  jit_off = 0;
}

// 10 M instructions in chunks of 1000 as the run loop takes them, from the
// image's start; fresh: with every translation dropped first.
void bench_ten_million(benchmark::State& state, const std::string& path, bool fresh) {
  constexpr uint64_t TOTAL = 10000000;
  uint64_t steps = 0;
  const uint64_t blocks = jit_stats.blocks, cuts = jit_stats.cuts, runs = jit_stats.runs, jsteps = jit_stats.steps;
  uint64_t rounds = 0;
  for (auto _ : state) {
    ++rounds;
    state.PauseTiming();
    if (!start(state, path)) return;
    if (!fresh) {
      // A first run translates; the image again keeps its blocks.
      for (uint64_t n = 0; n < TOTAL / 10; n += cpu_run(1000, breakpoints, BP_STOP)) {
        between_batches(state, path);
      }
      start(state, path, true);
    }
    state.ResumeTiming();
    for (uint64_t n = 0; n < TOTAL;) {
      n += cpu_run(1000, breakpoints, BP_STOP);
      if ((n & 0xFFFF) < 1000) between_batches(state, path);
    }
    steps += TOTAL;
  }
  report(state, steps, cycles);
  state.counters["blocks/run"] = static_cast<double>(jit_stats.blocks - blocks) / static_cast<double>(rounds);
  state.counters["cuts/run"] = static_cast<double>(jit_stats.cuts - cuts) / static_cast<double>(rounds);
  state.counters["runs/k"] = static_cast<double>(jit_stats.runs - runs) * 1000.0 / static_cast<double>(steps);
  state.counters["steps/k"] = static_cast<double>(jit_stats.steps - jsteps) * 1000.0 / static_cast<double>(steps);
}

// The whole run loop with the in-memory console: keyboard poll, serial flags
// and pacing between chunks (its clock never lags, so it never sleeps long).
void bench_run_loop(benchmark::State& state, const std::string& path) {
  if (!start(state, path)) return;
  frequency = 4000000;
  slice_cycles = frequency / 220;
  cycles_per_ms = frequency / 1000;
  start_tick = clk_tick_ms();
  uint64_t steps = 0;
  for (auto _ : state) {
    run_simulation(BATCH);
    steps += BATCH;
    between_batches(state, path);
    memcon_take_err();
  }
  report(state, steps, cycles);
}

// ---- device mode --------------------------------------------------------------
// The same firmware on an msp430f149 (MCLK 1, 4 or 8 MHz) with a timer request at 1 kHz
// (vector 6, a handler that counts in RAM), and a serial port that is always
// ready. The stack moves to the top of the device's 2 KiB of RAM.

constexpr SimTime BENCH_TICK = PS_PER_MS;
constexpr uint16_t BENCH_HANDLER = 0xFF00;
constexpr uint16_t BENCH_TX_FLAG = 0x0002;  // IFG1: UTXIFG0 stays set
uint64_t bench_ticks = 0;

void bench_tick() {
  ++bench_ticks;
  irq_line(6, 1, true);
  sched_post(EV_HOST, sim_now() + BENCH_TICK);
}
void bench_tick_taken(unsigned) { irq_line(6, 1, false); }
uint16_t bench_serial_read(uint16_t addr, bool) { return memory[addr]; }
void bench_serial_write(uint16_t addr, bool, uint16_t value) {
  if (addr == U0TXBUF) term_putc(value & 0xFF);
  memory[addr] = static_cast<uint8_t>(value);
}
constexpr IoHandler bench_serial = {"USART0", IO_8, bench_serial_read, bench_serial_write};
constexpr Peripheral bench_timer = {"TIMER", nullptr, nullptr, nullptr, nullptr};

bool start_device(benchmark::State& state, const std::string& path, uint64_t mclk_hz) {
  if (!start(state, path)) return false;
  chip_select("msp430f149");
  io_detach_all();
  sfr_attach(*device);
  io_attach(&bench_timer);
  io_map(0x0070, 0x007F, &bench_serial);
  sched_handler(EV_HOST, bench_tick);
  irq_on_accept(6, bench_tick_taken);
  io_cpu_clock(PS_PER_S / mclk_hz);
  io_time_reset();
  sched_post(EV_HOST, BENCH_TICK);
  // MOV #0x1000, SP of the start-up code becomes MOV #0x0A00, SP.
  for (uint32_t a = 0x1100; a + 4 <= 0x10000; a += 2) {
    if (mem_word(static_cast<uint16_t>(a)) == 0x4031 && mem_word(static_cast<uint16_t>(a + 2)) == 0x1000) {
      mem_set_word(static_cast<uint16_t>(a + 2), 0x0A00);
      break;
    }
  }
  mem_set_word(BENCH_HANDLER, 0x5392);  // INC &0x09F0
  mem_set_word(BENCH_HANDLER + 2, 0x09F0);
  mem_set_word(BENCH_HANDLER + 4, 0x1300);  // RETI
  mem_set_word(irq_vector_address(6), BENCH_HANDLER);
  cpu_code_changed();
  reg[PC] = mem_word(0xFFFE);
  reg[SR] = SR_GIE;
  memory[BENCH_TX_FLAG] |= UTXIFG0;
  bench_ticks = 0;
  return true;
}

void bench_device_loop(benchmark::State& state, const std::string& path, uint64_t mclk_hz) {
  if (!start_device(state, path, mclk_hz)) return;
  frequency = 4000000;
  slice_cycles = frequency / 220;
  cycles_per_ms = frequency / 1000;
  start_tick = clk_tick_ms();
  uint64_t steps = 0;
  for (auto _ : state) {
    run_simulation(BATCH);
    steps += BATCH;
    memory[BENCH_TX_FLAG] |= UTXIFG0;
    memcon_take_out();
    memcon_take_err();
  }
  report(state, steps, cycles);
  state.counters["ticks"] = static_cast<double>(bench_ticks);
  state.counters["handled"] = static_cast<double>(mem_word(0x09F0));
  chip_deselect();
}

const std::string compute_hex = std::string(CORVANE_FIRMWARE_DIR) + "/bench_compute.hex";
const std::string mixed_hex = CORVANE_MIXED_HEX;
const std::string calls_hex = CORVANE_CALLS_HEX;

BENCHMARK_CAPTURE(bench_cpu_step, compute, compute_hex);
BENCHMARK_CAPTURE(bench_cpu_run, compute, compute_hex, 0);
BENCHMARK_CAPTURE(bench_cpu_run, compute_blocks, compute_hex, 1);
BENCHMARK_CAPTURE(bench_run_loop, compute, compute_hex);
BENCHMARK_CAPTURE(bench_device_loop, compute_1MHz, compute_hex, 1000000);
BENCHMARK_CAPTURE(bench_device_loop, compute_4MHz, compute_hex, 4000000);
BENCHMARK_CAPTURE(bench_device_loop, compute_8MHz, compute_hex, 8000000);
BENCHMARK_CAPTURE(bench_cpu_step, mixed, mixed_hex);
BENCHMARK_CAPTURE(bench_cpu_run, mixed, mixed_hex, 0);
BENCHMARK_CAPTURE(bench_cpu_run, mixed_blocks, mixed_hex, 1);
BENCHMARK_CAPTURE(bench_run_loop, mixed, mixed_hex);
BENCHMARK_CAPTURE(bench_cpu_step, calls, calls_hex);
BENCHMARK_CAPTURE(bench_cpu_run, calls, calls_hex, 0);
BENCHMARK_CAPTURE(bench_cpu_run, calls_blocks, calls_hex, 1);
BENCHMARK_CAPTURE(bench_ten_million, compute_fresh, compute_hex, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_ten_million, compute_warm, compute_hex, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_ten_million, mixed_fresh, mixed_hex, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_ten_million, mixed_warm, mixed_hex, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
