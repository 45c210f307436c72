// The exit code of the binary under pipes: one row per way a run ends, with
// -e and without it.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

std::string image(const std::string& name, const std::vector<uint16_t>& code) {
  return temp_file(name, hex_text({{0xF800, le_words(code)}, {0xFFFE, le_words({0xF800})}}));
}

// Placeholders of the rows' arguments.
std::string expand(const std::string& arg) {
  if (arg == "RETURN") return std::string(CORVANE_FIRMWARE_DIR) + "/exit_code.hex";  // main returns the number typed
  if (arg == "LOOP") return image("loop.hex", {0x3FFF});                               // JMP $
  if (arg == "FFFF") return image("ffff.hex", {0x4030, 0xFFFF});                       // MOV #0xFFFF,PC
  if (arg == "LOW") return image("low.hex", {0x4030, 0x0100});                         // MOV #0x0100,PC
  if (arg == "R12") return image("r12.hex", {0x403C, 0x1234, 0x4300});                 // R12 = 0x1234; PC = 0
  if (arg == "MISSING") return temp_dir() + "/missing.hex";
  if (arg == "ARITH") return std::string(CORVANE_FIRMWARE_DIR) + "/test_arith.elf";  // self-checks
  return arg;
}

struct ExitRow {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int signal;
  int code;
  const char* shows;  // text the output holds
};

void PrintTo(const ExitRow& row, std::ostream* os) { *os << row.name; }

const char* const kEnd = "MSP simulation terminated.\n";
const char* const kUsage = "Usage: corvane [options] <hexfile>\n";

class ExitStatus : public ::testing::TestWithParam<ExitRow> {};

TEST_P(ExitStatus, TellsHowTheRunEnded) {
  const ExitRow& row = GetParam();
  std::vector<std::string> args = {"corvane"};
  for (const std::string& a : row.args) args.push_back(expand(a));
  ProcessResult r = run_process(CORVANE_BINARY, args, row.input, 20000, row.signal, "Running MCU simulation...");
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, row.code) << r.out << r.err;
  EXPECT_NE(r.out.find(row.shows), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Binary, ExitStatus,
    ::testing::Values(
        // main's return value, low byte of R12
        ExitRow{"main_returns_0", {"-e", "RETURN"}, "0\r", 0, 0, kEnd},
        ExitRow{"main_returns_1", {"-e", "RETURN"}, "1\r", 0, 1, kEnd},
        ExitRow{"main_returns_255", {"--exit-status", "RETURN"}, "255\r", 0, 255, kEnd},
        ExitRow{"main_returns_300", {"RETURN", "-e"}, "300\r", 0, 300 & 0xFF, kEnd},
        ExitRow{"pc_0_from_assembly", {"-e", "R12"}, "", 0, 0x34, kEnd},
        ExitRow{"self_checks_pass", {"-e", "-t", "30", "-c", "100000000", "ARITH"}, "", 0, 0, "ok zero32\n"},
        // halts elsewhere
        ExitRow{"pc_ffff", {"-e", "FFFF"}, "", 0, 125, kEnd},
        ExitRow{"pc_below_0200", {"-e", "LOW"}, "", 0, 125, kEnd},
        // limits
        ExitRow{"cycle_limit", {"-e", "-c", "100000", "LOOP"}, "", 0, 124, kEnd},
        ExitRow{"time_limit", {"-e", "--timeout=0.2", "LOOP"}, "", 0, 124, kEnd},
        ExitRow{"limit_while_waiting_for_input", {"-e", "-t", ".1", "RETURN"}, "12", 0, 124, kEnd},
        // stop signals and keys
        ExitRow{"sigint", {"-e", "LOOP"}, "", SIGINT, 128 + SIGINT, kEnd},
        ExitRow{"sigterm", {"-e", "LOOP"}, "", SIGTERM, 128 + SIGTERM, kEnd},
        ExitRow{"sighup", {"-e", "LOOP"}, "", SIGHUP, 128 + SIGHUP, kEnd},
        ExitRow{"ctrl_x", {"-e", "LOOP"}, "\x18", 0, 0, kEnd},
        ExitRow{"end_of_input_at_the_prompt", {"-e", "-s", "LOOP"}, "", 0, 0, kEnd},
        // command lines that cannot be used
        ExitRow{"frequency_too_low", {"-e", "-f", "8e6", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"parse_fails_before_e", {"-f", "fast", "LOOP", "-e"}, "", 0, 64, kUsage},
        ExitRow{"parse_fails_after_e", {"--exit-status", "LOOP", "-i"}, "", 0, 64, kUsage},
        ExitRow{"no_firmware", {"-e"}, "", 0, 64, kUsage},
        ExitRow{"cycles_zero", {"-e", "-c", "0", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"cycles_negative", {"-e", "-c", "-5", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"cycles_text", {"-e", "-c", "12k", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"cycles_overflow", {"-e", "-c", "18446744073709551616", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"cycles_missing", {"-e", "LOOP", "-c"}, "", 0, 64, kUsage},
        ExitRow{"timeout_zero", {"-e", "-t", "0.000", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"timeout_negative", {"-e", "-t", "-1", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"timeout_text", {"-e", "-t", "1s", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"timeout_exponent", {"-e", "-t", "1e3", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"timeout_overflow", {"-e", "-t", "99999999999999999999", "LOOP"}, "", 0, 64, kUsage},
        ExitRow{"timeout_dot_only", {"-e", "-t", ".", "LOOP"}, "", 0, 64, kUsage},
        // help asked for is no error
        ExitRow{"help", {"-e", "--help"}, "", 0, 0, kUsage},
        ExitRow{"question_mark", {"-?", "-e", "LOOP"}, "", 0, 0, kUsage},
        // loading failed: 2 either way
        ExitRow{"image_missing", {"-e", "MISSING"}, "", 0, 2, "Error while initializing MCU!\n"},
        ExitRow{"register_image_missing", {"-e", "-i", "MISSING", "LOOP"}, "", 0, 2,
                "Error while initializing MCU!\n"},
        ExitRow{"image_missing_without_e", {"MISSING"}, "", 0, 2, "Error while initializing MCU!\n"},
        // without -e every run and every usage message exits 0
        ExitRow{"main_returns_255_without_e", {"RETURN"}, "255\r", 0, 0, kEnd},
        ExitRow{"pc_ffff_without_e", {"FFFF"}, "", 0, 0, kEnd},
        ExitRow{"cycle_limit_without_e", {"-c", "1000", "LOOP"}, "", 0, 0, kEnd},
        ExitRow{"sigterm_without_e", {"LOOP"}, "", SIGTERM, 0, kEnd},
        ExitRow{"bad_cycles_without_e", {"-c", "0", "LOOP"}, "", 0, 0, kUsage},
        ExitRow{"parse_fails_without_e", {"-f", "fast", "LOOP"}, "", 0, 0, kUsage}),
    [](const ::testing::TestParamInfo<ExitRow>& p) { return std::string(p.param.name); });

}  // namespace
