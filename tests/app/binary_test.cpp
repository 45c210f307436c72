// The program as a user starts it, under pipes: usage, command-line errors,
// initialisation failures and a short run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

const std::string kUsageBody =
    " [options] <hexfile>\n"
    "-?, --help\n\tprint this help\n"
    "-f <frequency>\n\tRequested MSP frequency\n"
    "-i <filename>\n\tregister initialization file\n"
    "-d <filename>\n\tdebug output file\n"
    "-s, --step\n\tenable single stepping\n"
    "-c, --cycles <cycles>\n\tend the run after that many CPU cycles\n"
    "-t, --timeout <seconds>\n\tend the run after that much wall time (fractions allowed)\n"
    "-e, --exit-status\n\texit code tells how the run ended\n"
    "-g <port>, --gdb <port>\n\twait for gdb on this local TCP port\n"
    "-m <name>, --mcu <name>\n\tsimulate that device (-m help lists them)\n"
    "--lfxt1 <Hz>\n\tLFXT1 crystal with -m (default 32768, 0 none)\n"
    "--xt2 <Hz>\n\tXT2 crystal with -m (default none)\n"
    "--time <duration>\n\tend the run after that much simulated time (10ms, 1.5s, 250us, 100ns)\n"
    "--fast\trun as fast as the host can, without pacing\n"
    "--vcd <file>\n\twrite every pin's level to a Value Change Dump (with -m)\n"
    "--pins <file>\n\tdrive input pins from TIME PIN=VALUE lines (with -m)\n"
    "--uart1 tcp:<port>|<file>\n\tUSART1 on a local TCP port, or its output to a file (with -m)\n"
    "--trace-last <n>\n\twith --trace: only the last n instructions, written when the run ends\n"
    "--trace <file>\n\twrite every executed instruction to the file\n"
    "--profile <file>\n\twrite the cycles per function and line (callgrind format)\n";

std::string usage(const std::string& program) {
  return "This is Corvane v0.1\nUsage: " + program + kUsageBody;
}

// Prints "Hi" over USART0, then jumps to 0 (PC out of bounds).
std::string hi_firmware() {
  static std::string path = temp_file(
      "hi.hex", hex_text({{0xF800, le_words({0x40F2, 0x0048, 0x0077, 0x40F2, 0x0069, 0x0077,
                                             0x4300})},
                          {0xFFFE, le_words({0xF800})}}));
  return path;
}

TEST(Binary, NoArgumentsPrintsUsageWithTheNameAsTyped) {
  for (const std::string& name : {std::string(CORVANE_BINARY), std::string("my-sim")}) {
    ProcessResult r = run_process(CORVANE_BINARY, {name});
    EXPECT_EQ(r.out, usage(name));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

struct UsageRow {
  std::vector<std::string> args;
};

class UsageCases : public ::testing::TestWithParam<UsageRow> {};

// Help asked for, or a command line that cannot be used: usage, exit 0.
TEST_P(UsageCases, PrintsUsageOnly) {
  std::vector<std::string> args = {"corvane"};
  for (const std::string& a : GetParam().args) args.push_back(a == "FW" ? hi_firmware() : a);
  ProcessResult r = run_process(CORVANE_BINARY, args);
  EXPECT_EQ(r.out, usage("corvane"));
  EXPECT_EQ(r.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Binary, UsageCases,
    ::testing::Values(UsageRow{{"--help"}}, UsageRow{{"-?"}}, UsageRow{{"--help", "FW"}},
                      UsageRow{{"FW", "-?"}}, UsageRow{{"-s"}}, UsageRow{{"FW", "-f"}},
                      UsageRow{{"-f", "999", "FW"}}, UsageRow{{"-f0", "FW"}},
                      UsageRow{{"-f", "-5", "FW"}}, UsageRow{{"-f", "2147483648", "FW"}},
                      UsageRow{{"-f", "fast", "FW"}}, UsageRow{{"-f", "", "FW"}},
                      UsageRow{{"FW", "-i"}}, UsageRow{{"FW", "-d"}}));

TEST(Binary, MissingFirmwareExitsTwo) {
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-x"});
  EXPECT_EQ(r.out,
            "This is Corvane v0.1\nInitializing MCU\nCan't open file -x!\n"
            "Error reading HEX file -x!\nError while initializing MCU!\n");
  EXPECT_EQ(r.exit_code, 2);
}

TEST(Binary, FailingRegisterImageExitsTwo) {
  std::string regs = temp_dir() + "/absent-regs.hex";
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-i", regs, hi_firmware()});
  EXPECT_NE(r.out.find("{PC=F800}Can't open file " + regs + "!\nError reading registers "
                       "initialization file " + regs + "!\nError while initializing MCU!\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.exit_code, 2);
}

TEST(Binary, ShortRunUnderPipes) {
  std::string fw = hi_firmware();
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-d", "ignored.txt", fw});
  std::string head = "This is Corvane v0.1\nInitializing MCU\nLoading HEX: " + fw +
                     "\n3 lines parsed, 16 bytes loaded.\n{PC=F800}Running MCU simulation...\nHi";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  std::string rest = r.out.substr(head.size());
  std::string zeros12, zeros14;
  for (int i = 0; i < 12; ++i) zeros12 += " 0000";
  for (int i = 0; i < 14; ++i) zeros14 += " 0000";
  std::string state = "\r0000 [_________]" + zeros12 + "\n0000>0000 2080" + zeros14 + "\n0000: ";
  ASSERT_EQ(rest.substr(0, state.size()), state) << rest;
  EXPECT_TRUE(std::regex_match(
      rest.substr(state.size()),
      std::regex("\nTotal: 10 cycles in [0-9]+ ms \\(([0-9.]+) MIPS, MSP@\\1MHz\\)\n"
                 "MSP simulation terminated.\n")))
      << rest;
  EXPECT_EQ(r.err, "PC out of bounds!\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace

namespace {

// Starts the binary on firmware that never ends, sends it signals, and
// returns what it printed with its exit status.
ProcessResult run_and_signal(const std::vector<int>& signals, int gap_ms) {
  std::string fw = temp_file("forever.hex", hex_text({{0xF800, le_words({0x3FFF})},
                                                      {0xFFFE, le_words({0xF800})}}));
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    execl(CORVANE_BINARY, "corvane", fw.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  ProcessResult r{"", "", -1, 0, false};
  char buf[4096];
  // Wait until the run has begun, so the signals meet a running simulation.
  while (r.out.find("Running MCU simulation...") == std::string::npos) {
    ssize_t k = read(out[0], buf, sizeof buf);
    if (k <= 0) break;
    r.out.append(buf, static_cast<size_t>(k));
  }
  for (int sig : signals) {
    kill(pid, sig);
    usleep(static_cast<useconds_t>(gap_ms) * 1000);
  }
  for (ssize_t k; (k = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(k));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

TEST(BinarySignals, StopSignalEndsTheRunWithTotals) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ProcessResult r = run_and_signal({sig}, 0);
    EXPECT_EQ(r.exit_code, 0) << sig;
    EXPECT_NE(r.out.find("\nTotal: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MSP simulation terminated.\n"), std::string::npos) << r.out;
  }
}

// `timeout -s INT` signals the process and its group: the same stop twice.
TEST(BinarySignals, SignalRepeatedAtOnceStillEndsCleanly) {
  ProcessResult r = run_and_signal({SIGINT, SIGINT}, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.out.find("MSP simulation terminated.\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(Binary, CompiledFirmwareUnderPipes) {
  std::string fw = std::string(CORVANE_FIRMWARE_DIR) + "/hello.hex";
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", fw});
  EXPECT_NE(r.out.find("Running MCU simulation...\nHello from the MSP430!\r\n\r"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nTotal: [0-9]+ cycles in [0-9]+ ms \\([0-9.]+ MIPS, MSP@[0-9.]+MHz\\)\n"
                        "MSP simulation terminated.\n$")))
      << r.out;
  EXPECT_EQ(r.err, "PC out of bounds!\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
