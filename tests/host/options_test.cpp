// The host's options through the binary: --time ends a run at its simulated
// time (cycles / -f without a device) with its own exit code, --fast drops
// the pacing, and bad values are refused with their own message before
// anything runs.
#include <gtest/gtest.h>

#include <ostream>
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
  const size_t at = out.find("\nTotal: ");
  if (at == std::string::npos || out.find(" cycles in ", at) == std::string::npos) return -1;
  return std::stoll(out.substr(at + 8));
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

// With a device: the values that cannot be used stop everything before the
// run, each with its own line; %IMAGE% and %DIR% stand for the firmware's
// path and a folder.
struct DeviceRow {
  const char* name;
  std::vector<std::string> args;
  std::string err;  // %IMAGE%, %DIR% and %PINS% as in args
};

void PrintTo(const DeviceRow& row, std::ostream* os) { *os << row.name; }

std::string substituted(std::string s, const std::string& image, const std::string& pins) {
  const std::pair<std::string, std::string> keys[] = {{"%IMAGE%", image}, {"%DIR%", temp_dir()}, {"%PINS%", pins}};
  for (const auto& [key, value] : keys)
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) s.replace(at, key.size(), value);
  return s;
}

class DeviceOptions : public ::testing::TestWithParam<DeviceRow> {};

TEST_P(DeviceOptions, AreRefusedBeforeTheRun) {
  const DeviceRow& row = GetParam();
  const std::string image = jmp_loop();
  const std::string pins = temp_file("bad.pins", "# a press\n0 P1.4=1\n\n5ms P4.0=1\n2ms P1.4=0\n");
  std::vector<std::string> args = {"corvane", "-e"};
  for (const std::string& a : row.args) args.push_back(substituted(a, image, pins));
  args.push_back(image);
  ProcessResult r = run_process(CORVANE_BINARY, args, "", 20000);
  EXPECT_EQ(r.exit_code, 64) << r.err;
  EXPECT_EQ(r.err, substituted(row.err, image, pins));
  EXPECT_EQ(r.out, "This is Corvane v0.1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Binary, DeviceOptions,
    ::testing::Values(
        DeviceRow{"vcd_directory", {"-m", "msp430f149", "--vcd", "%DIR%"},
                  "Can't write the VCD file %DIR%: it is a directory\n"},
        DeviceRow{"vcd_missing_folder", {"-m", "msp430f149", "--vcd", "%DIR%/none/x.vcd"},
                  "Can't write the VCD file %DIR%/none/x.vcd: its folder %DIR%/none does not exist\n"},
        DeviceRow{"vcd_is_the_image", {"-m", "msp430f149", "--vcd", "%IMAGE%"},
                  "--vcd %IMAGE%: that is the firmware image or an input file; it stays as it is.\n"},
        DeviceRow{"uart1_is_the_image", {"-m", "msp430f149", "--uart1", "%IMAGE%"},
                  "--uart1 %IMAGE%: that is the firmware image or an input file; it stays as it is.\n"},
        DeviceRow{"uart1_directory", {"-m", "msp430f149", "--uart1", "%DIR%"},
                  "Can't write the USART1 output file %DIR%: it is a directory\n"},
        DeviceRow{"uart1_is_the_vcd", {"-m", "msp430f149", "--vcd", "%DIR%/same.out", "--uart1", "%DIR%/same.out"},
                  "--uart1 %DIR%/same.out: the VCD file is written there.\n"},
        DeviceRow{"uart1_bad_port", {"-m", "msp430f149", "--uart1", "tcp:99999"},
                  "--uart1 tcp:99999: the port must be a number from 1 to 65535.\n"},
        DeviceRow{"uart1_no_usart1", {"-m", "msp430f133", "--uart1", "tcp:4000"},
                  "--uart1: the msp430f133 has no USART1.\n"},
        DeviceRow{"pins_bad_line", {"-m", "msp430f149", "--pins", "%PINS%"},
                  "%PINS%:5: the time \"2ms\" is earlier than that of line 4 (times never go back)\n"},
        DeviceRow{"pins_port_of_device", {"-m", "msp430f1232", "--pins", "%PINS%"},
                  "%PINS%:4: unknown pin \"P4.0\" (P1.0 to P3.7, or RST)\n"},
        DeviceRow{"pins_missing", {"-m", "msp430f149", "--pins", "%DIR%/none.pins"},
                  "Can't read the pins file %DIR%/none.pins: No such file or directory\n"},
        DeviceRow{"time_with_device", {"-m", "msp430f149", "--time", "1.5"},
                  "--time 1.5: the duration needs a unit (s, ms, us or ns).\n"}),
    [](const ::testing::TestParamInfo<DeviceRow>& p) { return std::string(p.param.name); });

}  // namespace
