// Shared setup for the run-control tests: a clean machine on the in-memory
// console, with programs placed in memory as hand-encoded words.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "console/platform.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

inline void run_reset_machine() {
  memcon_reset(false);
  console_in = con_open_input();
  console_out = con_open_output();
  std::memset(memory, 0, sizeof memory);
  std::memset(reg, 0, sizeof reg);
  std::memset(breakpoints, 0, sizeof breakpoints);
  std::memset(rx_fifo, 0, sizeof rx_fifo);
  rx_in = rx_out = 0;
  cycles = 0;
  step_mode = 0;
  cycle_limit = 0;
  time_limit_ms = 0;
  frequency = 4000000;
  slice_cycles = 18181;
  cycles_per_ms = 4000;
  start_tick = clk_tick_ms();
  cpu_code_changed();
}

// Stores little-endian words from addr on.
inline void put_words(uint16_t addr, const std::vector<uint16_t>& words) {
  for (uint16_t w : words) {
    mem_set_word(addr, w);
    addr = static_cast<uint16_t>(addr + 2);
  }
  cpu_code_changed();
}

// Addresses of the state pictures in captured output, in order: the third
// line of each picture starts with "\nXXXX: ".
inline std::vector<uint16_t> shown_pcs(const std::string& out) {
  std::vector<uint16_t> pcs;
  for (size_t pos = out.find('\n'); pos != std::string::npos; pos = out.find('\n', pos + 1)) {
    if (pos + 7 > out.size() || out[pos + 5] != ':' || out[pos + 6] != ' ') continue;
    const std::string digits = out.substr(pos + 1, 4);
    if (digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
    pcs.push_back(static_cast<uint16_t>(std::stoul(digits, nullptr, 16)));
  }
  return pcs;
}

// Rows of parameterised cases print as their names in failure messages. The
// unnamed namespace is the one of the including file, where the rows live.
namespace {
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
  return os << row.name;
}
}  // namespace

// Names parameterised cases after the name field of their row.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& param_info) const {
    return param_info.param.name;
  }
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { run_reset_machine(); }
};
