// The host's options through the binary: --time ends a run at its simulated
// time (cycles / -f without a device) with its own exit code, --fast drops
// the pacing, and bad values are refused with their own message before
// anything runs.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

// F800: JMP $ (2 cycles).
std::string jmp_loop() {
  return temp_file("jmp.hex", hex_text({{0xF800, le_words({0x3FFF})}, {0xFFFE, le_words({0xF800})}}));
}

long long total_cycles(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\nTotal: ([0-9]+) cycles in "))) return -1;
  return std::stoll(m[1]);
}

struct Row {
  const char* name;
  std::vector<std::string> args;  // before the image
  int exit_code;
  std::string err;       // standard error, whole
  long long cycles;      // -1: no run
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HostOptions : public ::testing::TestWithParam<Row> {};

TEST_P(HostOptions, EndTheRunOrAreRefused) {
  const Row& row = GetParam();
  std::vector<std::string> args = {"corvane"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  args.push_back(jmp_loop());
  ProcessResult r = run_process(CORVANE_BINARY, args, "", 20000);
  ASSERT_FALSE(r.timed_out) << "a run of simulated time ends by itself";
  EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(total_cycles(r.out), row.cycles) << r.out;
  if (row.cycles < 0) {
    EXPECT_EQ(r.out, "This is Corvane v0.1\n") << "nothing runs, no listing hides the message";
  }
}

const std::string TIME_LIMIT = "Simulated time limit reached.\n";

INSTANTIATE_TEST_SUITE_P(
    Binary, HostOptions,
    ::testing::Values(
        // 10 ms at 4 MHz: 40000 cycles; at 1 MHz 1.5 s are 1500000.
        Row{"time_ms", {"-e", "--fast", "--time", "10ms"}, 123, TIME_LIMIT, 40000},
        Row{"time_fraction", {"-e", "--fast", "-f", "1000000", "--time", "1.5s"}, 123, TIME_LIMIT, 1500000},
        // 250 ns at 4 MHz is one cycle: the first instruction passes it.
        Row{"time_short", {"-e", "--time", "250ns"}, 123, TIME_LIMIT, 2},
        Row{"time_odd", {"-e", "--fast", "-f", "3000000", "--time", "1001ns"}, 123, TIME_LIMIT, 4},
        Row{"cycle_limit_first", {"-e", "--time", "10ms", "-c", "100"}, 124, "Cycle limit reached.\n", 100},
        Row{"time_first", {"-e", "--fast", "--time", "10us", "-c", "100"}, 123, TIME_LIMIT, 40},
        Row{"without_e", {"--fast", "--time", "1ms"}, 0, TIME_LIMIT, 4000},
        // Without pacing 20 simulated seconds take a fraction of that.
        Row{"fast_long", {"-e", "--fast", "--time", "20s"}, 123, TIME_LIMIT, 80000000},
        Row{"time_no_unit", {"-e", "--time", "10"}, 64, "--time 10: the duration needs a unit (s, ms, us or ns).\n", -1},
        Row{"time_zero", {"-e", "--time", "0ms"}, 64, "--time 0ms: the duration must be more than 0.\n", -1},
        Row{"time_bad_unit", {"-e", "--time=5min"}, 64, "--time 5min: the duration has an unknown unit (s, ms, us or ns).\n", -1},
        Row{"time_bad_without_e", {"--time", "x"}, 0, "--time x: the duration is not a number with a unit (such as 10ms).\n", -1},
        // A typed control byte is shown, never sent to the terminal.
        Row{"time_control_bytes", {"-e", "--time", "1\x1b[2J\nms"}, 64,
            "--time 1\\x1B[2J\\x0Ams: the duration has an unknown unit (s, ms, us or ns).\n", -1},
        Row{"vcd_needs_device", {"-e", "--vcd", "out.vcd"}, 64, "--vcd needs a device: select one with -m.\n", -1},
        Row{"pins_needs_device", {"-e", "--pins", "in.pins"}, 64, "--pins needs a device: select one with -m.\n", -1},
        Row{"uart1_needs_device", {"-e", "--uart1", "tcp:4000"}, 64, "--uart1 needs a device: select one with -m.\n", -1}),
    [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

}  // namespace
