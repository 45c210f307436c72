// Simulated instructions and cycles per second: cpu_step one at a time,
// cpu_run with its pre-decoded blocks, and the simulation loop itself,
// on the compiled compute-bound firmware and on the mixed-mode loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "loader/hex.h"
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

bool start(benchmark::State& state, const std::string& path) {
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
  cpu_code_changed();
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

// Many instructions per call through the block engine.
void bench_cpu_run(benchmark::State& state, const std::string& path) {
  if (!start(state, path)) return;
  uint64_t steps = 0;
  for (auto _ : state) {
    steps += cpu_run(BATCH, breakpoints, BP_STOP);
    between_batches(state, path);
  }
  report(state, steps, cycles);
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
BENCHMARK_CAPTURE(bench_cpu_run, compute, compute_hex);
BENCHMARK_CAPTURE(bench_run_loop, compute, compute_hex);
BENCHMARK_CAPTURE(bench_cpu_step, mixed, mixed_hex);
BENCHMARK_CAPTURE(bench_cpu_run, mixed, mixed_hex);
BENCHMARK_CAPTURE(bench_run_loop, mixed, mixed_hex);

}  // namespace

BENCHMARK_MAIN();
