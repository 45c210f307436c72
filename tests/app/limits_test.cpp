// Run limits of the binary under pipes: the totals of a cycle limit pass it
// by less than one instruction; a time limit ends the run within 100 ms of
// it, also where pacing would sleep far longer.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

struct Totals {
  unsigned long long cycles = 0;
  unsigned long ms = 0;
  bool found = false;
};

Totals totals(const std::string& out) {
  std::smatch m;
  Totals t;
  if (std::regex_search(out, m, std::regex("\nTotal: ([0-9]+) cycles in ([0-9]+) ms .*\nMSP simulation terminated.\n$"))) {
    t.cycles = std::stoull(m[1]);
    t.ms = std::stoul(m[2]);
    t.found = true;
  }
  return t;
}

// JMP $ (2 cycles), or a loop with an instruction of 5 cycles:
//   F800 MOV.W #0x0400,R4   F804 MOV.W 0(R4),2(R4)   F80A JMP F804
std::string loop_image(bool long_instruction) {
  if (!long_instruction) return temp_file("jmp.hex", hex_text({{0xF800, le_words({0x3FFF})}, {0xFFFE, le_words({0xF800})}}));
  return temp_file("mov.hex", hex_text({{0xF800, le_words({0x4034, 0x0400, 0x4494, 0x0000, 0x0002, 0x3FFC})},
                                        {0xFFFE, le_words({0xF800})}}));
}

struct CycleRow {
  const char* name;
  bool long_instruction;
  unsigned long long limit;
  unsigned longest;  // cycles of the loop's longest instruction
};

void PrintTo(const CycleRow& row, std::ostream* os) { *os << row.name; }

class CycleLimit : public ::testing::TestWithParam<CycleRow> {};

TEST_P(CycleLimit, TotalsPassItByLessThanOneInstruction) {
  const CycleRow& row = GetParam();
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-e", "-f", "2000000000", "-c",
                                                 std::to_string(row.limit), loop_image(row.long_instruction)});
  EXPECT_EQ(r.exit_code, 124) << r.err;
  Totals t = totals(r.out);
  ASSERT_TRUE(t.found) << r.out;
  EXPECT_GE(t.cycles, row.limit);
  EXPECT_LT(t.cycles, row.limit + row.longest);
  EXPECT_NE(r.err.find("Cycle limit reached.\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Binary, CycleLimit,
    ::testing::Values(CycleRow{"one_cycle", false, 1, 2}, CycleRow{"odd", false, 999, 2},
                      CycleRow{"even", false, 1000000, 2}, CycleRow{"large_odd", false, 30000001, 2},
                      CycleRow{"long_three", true, 3, 5}, CycleRow{"long_odd", true, 1234567, 5},
                      CycleRow{"long_large", true, 5000003, 5}),
    [](const ::testing::TestParamInfo<CycleRow>& p) { return std::string(p.param.name); });

struct TimeRow {
  const char* name;
  std::vector<std::string> args;
  unsigned long limit_ms;
};

void PrintTo(const TimeRow& row, std::ostream* os) { *os << row.name; }

class TimeLimit : public ::testing::TestWithParam<TimeRow> {};

TEST_P(TimeLimit, EndsTheRunWithin100ms) {
  const TimeRow& row = GetParam();
  std::vector<std::string> args = {"corvane", "-e"};
  for (const std::string& a : row.args) args.push_back(a == "LOOP" ? loop_image(false) : a);
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = run_process(CORVANE_BINARY, args);
  const long wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 124);
  Totals t = totals(r.out);
  ASSERT_TRUE(t.found) << r.out;
  EXPECT_GE(t.ms, row.limit_ms);
  EXPECT_LT(t.ms, row.limit_ms + 100);
  EXPECT_GE(wall, static_cast<long>(row.limit_ms));
  EXPECT_LT(wall, static_cast<long>(row.limit_ms) + 500);  // start-up and exit included
  EXPECT_NE(r.err.find("Time limit reached.\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Binary, TimeLimit,
    ::testing::Values(TimeRow{"paced", {"-t", "0.5", "LOOP"}, 500},
                      TimeRow{"fraction", {"--timeout", "0.25", "LOOP"}, 250},
                      // 1000 Hz: one chunk is seconds of simulated time
                      TimeRow{"slow_clock_sleeps", {"-f", "1000", "-t", "0.3", "LOOP"}, 300},
                      TimeRow{"full_speed", {"-f", "2000000000", "-t", "0.2", "LOOP"}, 200},
                      // the cycle limit lies far beyond
                      TimeRow{"time_first", {"-c", "1000000000", "-t", "0.2", "LOOP"}, 200}),
    [](const ::testing::TestParamInfo<TimeRow>& p) { return std::string(p.param.name); });

}  // namespace
