// Simulated instructions and cycles per second: cpu_step one at a time,
// cpu_run with the translator and with the block engine alone (its
// pre-decoded blocks), and the simulation loop itself, on the compiled
// compute-bound firmware and on the mixed-mode loop. The fresh and warm runs
// of 10 M instructions tell what translating costs: a fresh run starts with
// no code translated, a warm one with the code of the last run kept.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "loader/hex.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "run/run.h"

namespace {

constexpr int BATCH = 10000;  // steps between two checks of the benchmark's clock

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
  const uint64_t blocks = jit_stats.blocks, runs = jit_stats.runs, jsteps = jit_stats.steps;
  for (auto _ : state) {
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
  state.counters["blocks"] = static_cast<double>(jit_stats.blocks - blocks);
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

const std::string compute_hex = std::string(CORVANE_FIRMWARE_DIR) + "/bench_compute.hex";
const std::string mixed_hex = CORVANE_MIXED_HEX;

BENCHMARK_CAPTURE(bench_cpu_step, compute, compute_hex);
BENCHMARK_CAPTURE(bench_cpu_run, compute, compute_hex, 0);
BENCHMARK_CAPTURE(bench_cpu_run, compute_blocks, compute_hex, 1);
BENCHMARK_CAPTURE(bench_run_loop, compute, compute_hex);
BENCHMARK_CAPTURE(bench_cpu_step, mixed, mixed_hex);
BENCHMARK_CAPTURE(bench_cpu_run, mixed, mixed_hex, 0);
BENCHMARK_CAPTURE(bench_cpu_run, mixed_blocks, mixed_hex, 1);
BENCHMARK_CAPTURE(bench_run_loop, mixed, mixed_hex);
BENCHMARK_CAPTURE(bench_ten_million, compute_fresh, compute_hex, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_ten_million, compute_warm, compute_hex, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_ten_million, mixed_fresh, mixed_hex, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_ten_million, mixed_warm, mixed_hex, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
