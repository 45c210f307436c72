// Device mode from the command line: -m and the crystal options, -f refused,
// the exit code of a CPU that nothing can wake, and images that do not fit
// the device.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

// Code at 0xF800 with the reset vector; more chunks where asked.
std::string image(const std::string& name, const std::vector<uint16_t>& code,
                  const std::vector<HexChunk>& more = {}) {
  std::vector<HexChunk> chunks = {{0xF800, le_words(code)}, {0xFFFE, le_words({0xF800})}};
  chunks.insert(chunks.end(), more.begin(), more.end());
  return temp_file(name, hex_text(chunks));
}

const std::vector<uint16_t> kStopWatchdog = {0x40B2, 0x5A80, 0x0120};  // MOV #0x5A80, &WDTCTL
std::vector<uint16_t> with_watchdog_stopped(std::vector<uint16_t> code) {
  code.insert(code.begin(), kStopWatchdog.begin(), kStopWatchdog.end());
  return code;
}

std::string expand(const std::string& arg) {
  if (arg == "LOOP") return image("loop.hex", {0x3FFF});
  // CPUOFF with GIE clear
  if (arg == "OFF") return image("off.hex", with_watchdog_stopped({0x4031, 0x0A00, 0xD032, 0x0010, 0x3FFF}));
  // LPM4 with GIE and nothing that could wake it
  if (arg == "LPM4") return image("lpm4.hex", with_watchdog_stopped({0x4031, 0x0A00, 0xD032, 0x00F8, 0x3FFF}));
  if (arg == "IN_RAM") return image("in_ram.hex", {0x3FFF}, {{0x0200, {1, 2, 3, 4}}});
  if (arg == "IN_VACANT") return image("in_vacant.hex", {0x3FFF}, {{0x0A00, {1, 2}}});
  if (arg == "AT_E000") return temp_file("e000.hex", hex_text({{0xE000, le_words({0x3FFF})}, {0xFFFE, le_words({0xE000})}}));
  if (arg == "IN_INFO") return image("in_info.hex", {0x3FFF}, {{0x1000, {1, 2}}});
  return arg;
}

struct Row {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* out;  // text that standard output holds ("" anything)
  const char* err;  // text that standard error holds ("" anything)
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DeviceCommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(DeviceCommandLine, EndsAsExpected) {
  const Row& row = GetParam();
  std::vector<std::string> args = {"corvane"};
  for (const std::string& a : row.args) args.push_back(expand(a));
  ProcessResult r = run_process(CORVANE_BINARY, args, "", 20000);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_code, row.code) << r.out << r.err;
  EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
}

const char* const kEnd = "MSP simulation terminated.\n";

INSTANTIATE_TEST_SUITE_P(
    Binary, DeviceCommandLine,
    ::testing::Values(
        Row{"help_lists_the_devices", {"-m", "help"}, 0, "msp430f133\nmsp430f135\n", ""},
        Row{"help_lists_the_f12x2", {"--mcu", "help"}, 0, "msp430f1232\n", ""},
        Row{"unknown_device", {"-e", "-m", "msp430x999", "LOOP"}, 64, "",
            "Unknown device msp430x999; the devices are:\n  msp430f133\n"},
        Row{"unknown_device_without_e", {"-m", "nope", "LOOP"}, 0, "", "  msp430f1232\n"},
        Row{"f_with_a_device", {"-e", "-m", "msp430f149", "-f", "8000000", "LOOP"}, 64, "",
            "-f sets the clock of the specified chip; with -m the device's clock module sets MCLK"},
        Row{"crystal_without_a_device", {"-e", "--lfxt1", "32768", "LOOP"}, 64, "", "they need -m <name>"},
        Row{"crystal_not_a_number", {"-e", "-m", "msp430f149", "--xt2", "8MHz", "LOOP"}, 64, "",
            "take a crystal frequency in Hz"},
        Row{"crystal_too_fast", {"-e", "-m", "msp430f149", "--lfxt1", "100000001", "LOOP"}, 64, "",
            "take a crystal frequency in Hz"},
        Row{"crystals_taken", {"-e", "-m", "msp430f149", "--lfxt1", "0", "--xt2", "8000000", "-c", "1000", "LOOP"},
            124, kEnd, ""},
        Row{"runs_to_a_cycle_limit", {"-e", "-m", "msp430f149", "-c", "100000", "LOOP"}, 124, kEnd, ""},
        Row{"off_without_gie", {"-e", "-m", "msp430f149", "OFF"}, 122, kEnd,
            "The CPU is off and nothing can wake it! (SR=0010)\n"},
        Row{"lpm4_nothing_to_wake", {"-e", "-m", "msp430f149", "LPM4"}, 122, kEnd,
            "The CPU is off and nothing can wake it! (SR=00F8)\n"},
        Row{"lpm4_without_e", {"-m", "msp430f149", "LPM4"}, 0, kEnd, "nothing can wake it"},
        Row{"image_in_ram", {"-e", "-m", "msp430f149", "IN_RAM"}, 2, "Error while initializing MCU!\n",
            "has bytes outside the flash and information memory of the msp430f149: 0200-0203!\n"},
        Row{"image_in_vacant_memory", {"-e", "-m", "msp430f149", "IN_VACANT"}, 2, "Error while initializing MCU!\n",
            ": 0A00-0A01!\n"},
        Row{"image_beyond_small_flash", {"-e", "-m", "msp430f1222", "AT_E000"}, 2, "Error while initializing MCU!\n",
            "of the msp430f1222: E000-E001!\n"},
        Row{"image_in_larger_flash", {"-e", "-m", "msp430f1232", "-c", "1000", "AT_E000"}, 124, kEnd, ""},
        Row{"image_in_information_memory", {"-e", "-m", "msp430f149", "-c", "1000", "IN_INFO"}, 124, kEnd, ""},
        // The same images without -m run as before.
        Row{"image_in_ram_without_device", {"-e", "-c", "1000", "IN_RAM"}, 124, kEnd, ""}));

}  // namespace
