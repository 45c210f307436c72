// The driver in-process: command line against the program's table,
// initialisation, reset and totals, on the in-memory console.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "mcu/state.h"
#include "run/run.h"
#include "tests/support/hexfile.h"

namespace {

void reset_settings() {
  frequency = 4000000;
  hex_path = init_path = debug_path = nullptr;
  help_flag = 0;
  step_mode = 0;
  cycles_text = timeout_text = nullptr;
  exit_status_flag = 0;
  cycle_limit = time_limit_ms = 0;
  std::memset(memory, 0, sizeof memory);
  std::memset(reg, 0, sizeof reg);
  cycles = 0;
  memcon_reset(false);
}

struct ParseRow {
  std::vector<const char*> args;
  int result;
  uint32_t frequency;
  int help;
  int step;
  const char* hex;
};

class OptionTable : public ::testing::TestWithParam<ParseRow> {};

TEST_P(OptionTable, StoresSettings) {
  reset_settings();
  const ParseRow& row = GetParam();
  std::vector<const char*> argv = {"corvane"};
  argv.insert(argv.end(), row.args.begin(), row.args.end());
  EXPECT_EQ(opt_parse(static_cast<int>(argv.size()), argv.data(), option_table, ":=#"), row.result);
  EXPECT_EQ(frequency, row.frequency);
  EXPECT_EQ(help_flag, row.help);
  EXPECT_EQ(step_mode, row.step);
  if (row.hex == nullptr) {
    EXPECT_EQ(hex_path, nullptr);
  } else {
    ASSERT_NE(hex_path, nullptr);
    EXPECT_STREQ(hex_path, row.hex);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, OptionTable,
    ::testing::Values(
        ParseRow{{"-f=8000000", "fw.hex"}, 0, 8000000, 0, 0, "fw.hex"},
        ParseRow{{"-f:8000000", "fw.hex"}, 0, 8000000, 0, 0, "fw.hex"},
        ParseRow{{"-f8000000", "fw.hex"}, 0, 8000000, 0, 0, "fw.hex"},
        ParseRow{{"-f", "8000000", "fw.hex"}, 0, 8000000, 0, 0, "fw.hex"},
        ParseRow{{"fw.hex", "-f"}, 1, 4000000, 0, 0, "fw.hex"},
        ParseRow{{"-f", "2147483648"}, 1, 4000000, 0, 0, nullptr},
        ParseRow{{"--help", "fw.hex"}, 0, 4000000, 1, 0, "fw.hex"},
        ParseRow{{"-?"}, 0, 4000000, 1, 0, nullptr},
        ParseRow{{"-s", "fw.hex"}, 0, 4000000, 0, 1, "fw.hex"},
        ParseRow{{"--step", "fw.hex"}, 0, 4000000, 0, 1, "fw.hex"},
        // Unknown options fall to the positional row; the last one wins.
        ParseRow{{"-x", "-step"}, 0, 4000000, 0, 0, "-step"},
        ParseRow{{"=fw.hex"}, 0, 4000000, 0, 0, "fw.hex"}));

class Init : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  std::string firmware(const std::vector<HexChunk>& chunks) {
    return temp_file("fw.hex", hex_text(chunks));
  }
};

TEST_F(Init, ErasesFlashLoadsAndResets) {
  memory[0x0300] = 0x55;  // RAM is left alone
  reg[SP] = 0x0A00;
  reg[5] = 0x1234;
  std::string fw = firmware({{0xF800, {0x30, 0x40}}, {0xFFFE, {0x00, 0xF8}}});
  ASSERT_EQ(mcu_init(fw.c_str(), nullptr), 0);
  EXPECT_EQ(memcon_take_out(), "Initializing MCU\nLoading HEX: " + fw +
                                   "\n3 lines parsed, 4 bytes loaded.\n{PC=F800}");
  EXPECT_EQ(reg[PC], 0xF800);
  EXPECT_EQ(reg[SP], 0x0A00);
  EXPECT_EQ(reg[5], 0x1234);
  EXPECT_EQ(memory[0x0300], 0x55);
  EXPECT_EQ(memory[0x1000], 0xFF);
  EXPECT_EQ(memory[0xF7FF], 0xFF);
  EXPECT_EQ(memory[0xF800], 0x30);
  EXPECT_EQ(slice_cycles, 18181u);
  EXPECT_EQ(cycles_per_ms, 4000u);
  EXPECT_NE(console_in, CON_INVALID);
}

TEST_F(Init, PacingConstantsFollowFrequency) {
  frequency = 8000000;
  std::string fw = firmware({{0xFFFE, {0x00, 0xF8}}});
  ASSERT_EQ(mcu_init(fw.c_str(), nullptr), 0);
  EXPECT_EQ(slice_cycles, 36363u);
  EXPECT_EQ(cycles_per_ms, 8000u);
}

TEST_F(Init, ErasedResetVectorGivesFFFF) {
  std::string fw = firmware({{0xF800, {0x03, 0x43}}});
  ASSERT_EQ(mcu_init(fw.c_str(), nullptr), 0);
  EXPECT_NE(memcon_take_out().find("{PC=FFFF}"), std::string::npos);
  EXPECT_EQ(reg[PC], 0xFFFF);
}

TEST_F(Init, MissingFirmwareFailsWithOne) {
  std::string missing = temp_dir() + "/no-such.hex";
  EXPECT_EQ(mcu_init(missing.c_str(), nullptr), 1);
  EXPECT_EQ(memcon_take_out(), "Initializing MCU\nCan't open file " + missing +
                                   "!\nError reading HEX file " + missing + "!\n");
}

TEST_F(Init, FailingRegisterImageFailsWithTwoAfterReset) {
  std::string fw = firmware({{0xFFFE, {0x00, 0xF8}}});
  std::string missing = temp_dir() + "/no-regs.hex";
  EXPECT_EQ(mcu_init(fw.c_str(), missing.c_str()), 2);
  std::string out = memcon_take_out();
  EXPECT_NE(out.find("{PC=F800}Can't open file " + missing + "!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error reading registers initialization file " + missing + "!\n"),
            std::string::npos);
  EXPECT_EQ(reg[PC], 0xF800);
}

TEST_F(Init, RegisterImageSurvivesTheReset) {
  std::string fw = firmware({{0xFFFE, {0x00, 0xF8}}});
  // A byte for WDTCTL that would break the password through the bus.
  std::string regs = temp_file("regs.hex", hex_text({{0x0120, {0x80}}, {0xFFFE, {0x00, 0xC0}}}));
  ASSERT_EQ(mcu_init(fw.c_str(), regs.c_str()), 0);
  EXPECT_EQ(memory[0x0120], 0x80);
  EXPECT_EQ(reg[PC], 0xF800);  // not taken again from the new vector
  EXPECT_EQ(memcon_take_err(), "");
}

TEST(Reset, ClearsPeripheralsAndSrOnly) {
  reset_settings();
  std::memset(memory, 0x11, 0x300);
  mem_set_word(0xFFFE, 0x1234);
  for (int r = 0; r < 16; ++r) reg[r] = static_cast<uint16_t>(0x100 + r);
  cycles = 77;
  mcu_reset();
  for (int a = 0; a < 0x200; ++a) ASSERT_EQ(memory[a], 0) << a;
  EXPECT_EQ(memory[0x200], 0x11);
  EXPECT_EQ(reg[SR], 0);
  EXPECT_EQ(reg[PC], 0x1234);
  for (int r = 3; r < 16; ++r) EXPECT_EQ(reg[r], 0x100 + r);
  EXPECT_EQ(reg[SP], 0x101);
  EXPECT_EQ(cycles, 77u);
  EXPECT_EQ(memcon_take_out(), "{PC=1234}");
}

struct TotalsRow {
  uint64_t cycles;
  uint32_t elapsed_ms;
  const char* line;
};

class Totals : public ::testing::TestWithParam<TotalsRow> {};

TEST_P(Totals, PrintsTheLine) {
  reset_settings();
  memcon_advance(5000);
  start_tick = clk_tick_ms();
  memcon_advance(GetParam().elapsed_ms);
  cycles = GetParam().cycles;
  console_in = con_open_input();
  print_statistics();
  EXPECT_EQ(memcon_take_out(), GetParam().line);
  EXPECT_EQ(console_in, CON_INVALID);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, Totals,
    ::testing::Values(
        TotalsRow{4000000, 1000, "\nTotal: 4000000 cycles in 1000 ms (4.000 MIPS, MSP@4.000MHz)\n"},
        TotalsRow{12345, 0, "\nTotal: 12345 cycles in 0 ms (0.000 MIPS, MSP@0.000MHz)\n"},
        TotalsRow{2147483648u, 1000,
                  "\nTotal: 2147483648 cycles in 1000 ms (2147.484 MIPS, MSP@2147.484MHz)\n"},
        TotalsRow{5000000000u, 1250000,
                  "\nTotal: 5000000000 cycles in 1250000 ms (4.000 MIPS, MSP@4.000MHz)\n"}));

// A stop signal on the in-memory console: the run ends as by Ctrl-X, and with
// -e the exit code carries the signal's number.
struct SignalRow {
  const char* name;
  bool exit_status;
  int signal;
  int code;
};

class StopSignal : public ::testing::TestWithParam<SignalRow> {};

TEST_P(StopSignal, EndsTheRunWithItsExitCode) {
  reset_settings();
  const SignalRow& row = GetParam();
  const std::string fw = temp_file("loop.hex", hex_text({{0xF800, le_words({0x3FFF})}, {0xFFFE, le_words({0xF800})}}));
  std::vector<const char*> argv = {"corvane", fw.c_str()};
  if (row.exit_status) argv.push_back("-e");
  memcon_stop_signal(row.signal);
  EXPECT_EQ(corvane_main(static_cast<int>(argv.size()), const_cast<char**>(argv.data())), row.code);
  const std::string out = memcon_take_out();
  EXPECT_NE(out.find("Running MCU simulation...\n\nTotal: 0 cycles in"), std::string::npos) << out;
  EXPECT_NE(out.find("MSP simulation terminated.\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Driver, StopSignal,
                         ::testing::Values(SignalRow{"hup", true, 1, 129}, SignalRow{"int", true, 2, 130},
                                           SignalRow{"term", true, 15, 143},
                                           SignalRow{"term_without_e", false, 15, 0}),
                         [](const ::testing::TestParamInfo<SignalRow>& p) { return std::string(p.param.name); });

}  // namespace
