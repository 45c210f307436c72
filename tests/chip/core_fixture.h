// A device-mode machine for the core's tests: a device row selected with
// only its SFRs attached, plus a small test peripheral with two request
// sources, each on a vector of the test's choice, raised by events at set
// times. MCLK runs at a fixed rate (no clock module).
//
// Test peripheral registers (bytes): 0x00F0 enables (bit k: source k),
// 0x00F1 flags. A firmware write of either recomputes the request lines;
// taking a request clears its source's flag when auto_clear is set. A source
// on the NMI vector requests only while IE1's NMIIE is set (an SFR listener).
#pragma once
#include <cstdint>
#include <vector>

#include "mcu/io.h"

constexpr uint16_t TP_ENABLE = 0x00F0;
constexpr uint16_t TP_FLAGS = 0x00F1;
constexpr uint64_t TEST_MCLK_HZ = 1000000;
constexpr SimTime TEST_CYCLE_PS = PS_PER_S / TEST_MCLK_HZ;

struct TpSource {
  unsigned vector;
  SimTime first;   // time of the first flag, SIM_NEVER: never
  SimTime period;  // 0: once
  bool auto_clear;
};

struct TpAccept {
  unsigned vector;
  uint64_t cycles;  // when it was taken (after the entry's cycles)
  uint16_t sp;
};

// Fresh machine: memory zero below 0x1000, flash erased, the device
// selected (the simulated peripherals of its row detached again), the test
// peripheral attached, power-on reset done, unpaced.
void core_setup(const char* device_name = "msp430f149");
// Sets the sources (at most two) and enables them (TP_ENABLE) when enable.
void tp_sources(const std::vector<TpSource>& sources, bool enable = true);
const std::vector<TpAccept>& tp_accepts();
unsigned tp_sleep_calls();

// Words at addr; a vector's word.
void core_words(uint16_t addr, const std::vector<uint16_t>& words);
void core_vector(unsigned vector, uint16_t handler);
// Power-on reset: PC from the reset vector.
void core_power_on();

// Runs run_device at instruction boundaries until sim_now() reaches until,
// or the run ends; step: cpu_step instead of the block engine. Returns the
// run's result (0 while none).
int core_run_until(SimTime until, bool step = false);
