// Device runs of firmware/host/toggle.s on an F149, end to end through the
// binary: the pin trace shows the firmware's toggles, the stimulus's edges at
// their exact times and the Port 1 interrupts that they cause (the CPU
// asleep in LPM4 between them); the run ends at its simulated time, and the
// trace is complete at every end of a run, as gtkwave's reader confirms.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host/vcd_read.h"
#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

// The Port 1 vector (0xFFE8) to the handler at the start of .text.
std::string vector_image() { return temp_file("vectors.hex", hex_text({{0xFFE8, le_words({0x1100})}})); }

std::vector<std::string> run_args(const std::string& vcd, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"corvane", "-e", "-m", "msp430f149", "--vcd", vcd, "-i", vector_image()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(HOST_FIRMWARE);
  return args;
}

using Edges = std::vector<std::pair<unsigned long long, char>>;

constexpr unsigned long long MS = 1000000;  // in the trace's nanoseconds

TEST(DeviceRun, TraceShowsTogglesStimulusAndInterrupts) {
  const std::string vcd = temp_dir() + "/run.vcd";
  const std::string pins = temp_file("edges.pins",
                                     "# P1.4: three rising edges\n0 P1.4=0\n5ms P1.4=1\n5.5ms P1.4=0\n"
                                     "6ms P1.4=1\n6.25ms P1.4=0\n7.5ms P1.4=1\n");
  ProcessResult r = run_process(CORVANE_BINARY, run_args(vcd, {"--fast", "--time", "10ms", "--pins", pins}), "", 20000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 123) << r.err;
  EXPECT_EQ(r.err, "Simulated time limit reached.\n");
  unsigned long long end = 0;
  const std::string text = file_text(vcd);
  VcdChanges c = vcd_folded(vcd_read(text, &end));
  ASSERT_EQ(c.size(), 48u) << "every pin of the six ports";
  // The run ends at the first instruction boundary at or after 10 ms.
  EXPECT_GE(end, 10 * MS);
  EXPECT_LT(end, 10 * MS + MS / 100);

  // main: eight toggles of P1.0, each the same delay loop apart.
  const Edges& p10 = c["P1.0"];
  ASSERT_EQ(p10.size(), 9u) << "the initial 0 and eight edges";
  for (size_t k = 0; k < p10.size(); ++k) EXPECT_EQ(p10[k].second, k % 2 == 0 ? '0' : '1');
  const unsigned long long step = p10[2].first - p10[1].first;
  EXPECT_GT(step, 0u);
  // (in whole nanoseconds: a step may round either way)
  for (size_t k = 2; k < p10.size(); ++k) EXPECT_NEAR(double(p10[k].first - p10[k - 1].first), double(step), 1.0) << k;
  EXPECT_LT(p10.back().first, 5 * MS) << "main sleeps before the first edge";

  // The stimulus at its exact times.
  EXPECT_EQ(c["P1.4"], (Edges{{0, '0'}, {5 * MS, '1'}, {5 * MS + MS / 2, '0'}, {6 * MS, '1'}, {6 * MS + MS / 4, '0'},
                              {7 * MS + MS / 2, '1'}}));

  // Each rising edge wakes the handler from LPM4, which toggles P2.0 soon
  // after it; the falling ones do nothing.
  const Edges& p20 = c["P2.0"];
  ASSERT_EQ(p20.size(), 4u);
  const unsigned long long rises[] = {5 * MS, 6 * MS, 7 * MS + MS / 2};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(p20[k + 1].second, k % 2 == 0 ? '1' : '0');
    EXPECT_GT(p20[k + 1].first, rises[k]);
    EXPECT_LT(p20[k + 1].first, rises[k] + MS / 10) << "within 100 us of the edge";
  }
  for (const auto& [name, edges] : c) {
    if (name != "P1.0" && name != "P1.4" && name != "P2.0") {
      EXPECT_EQ(edges.size(), 1u) << name << " stays";
    }
  }

#ifdef CORVANE_VCD2FST
  const std::string fst = temp_dir() + "/run.fst";
  ProcessResult conv = run_process(CORVANE_VCD2FST, {"vcd2fst", vcd, fst});
  ASSERT_EQ(conv.exit_code, 0) << conv.err;
  ProcessResult back = run_process(CORVANE_FST2VCD, {"fst2vcd", fst});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(vcd_folded(vcd_read(back.out)), c);
#endif
}

// Asleep in LPM4 the time still counts: a minute of simulated time passes
// at once without pacing.
TEST(DeviceRun, FastSleepCountsTowardsTheTime) {
  const std::string vcd = temp_dir() + "/minute.vcd";
  ProcessResult r = run_process(CORVANE_BINARY, run_args(vcd, {"--fast", "--time", "60s"}), "", 20000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 123) << r.err;
  unsigned long long end = 0;
  vcd_read(file_text(vcd), &end);
  EXPECT_GE(end, 60000 * MS);
  EXPECT_LT(end, 60000 * MS + MS);
}

TEST(DeviceRun, Uart1PortInUseStopsTheStart) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  const std::string vcd = temp_dir() + "/in_use.vcd";
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-e", "-m", "msp430f149", "--fast", "--time", "1ms",
                                                 "--vcd", vcd, "--uart1", "tcp:" + port, HOST_UART1_FIRMWARE});
  close(holder);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Can't listen for USART1 on 127.0.0.1:" + port + ": Address already in use\n");
  EXPECT_NE(r.out.find("Error while initializing MCU!\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Running MCU simulation"), std::string::npos);
  EXPECT_FALSE(std::ifstream(vcd).good()) << "no trace is begun";
}

// The level of a pin at time t, from its folded changes.
int level_at(const Edges& edges, unsigned long long t) {
  int level = -1;
  for (const auto& [when, value] : edges) {
    if (when > t) break;
    level = value - '0';
  }
  return level;
}

// firmware/host/adc.s shows each ADC12 result of A0 on P1 (bits 0-7) and
// P2.0-P2.3 (bits 8-11); the stimulus sets A0's voltage.
TEST(DeviceRun, Adc12ReadsTheStimulusVoltage) {
  const std::string vcd = temp_dir() + "/adc.vcd";
  const std::string pins = temp_file("adc.pins", "0 P6.0=1.25V\n5ms P6.0=800mV\n");
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-e", "-m", "msp430f149", "--fast", "--time", "10ms",
                                                 "--vcd", vcd, "--pins", pins, HOST_ADC_FIRMWARE});
  EXPECT_EQ(r.exit_code, 123) << r.err;
  VcdChanges c = vcd_folded(vcd_read(file_text(vcd)));
  auto result_at = [&](unsigned long long t) {
    int v = 0;
    for (unsigned b = 0; b < 12; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "P%u.%u", b < 8 ? 1u : 2u, b % 8);
      v |= level_at(c[name], t) << b;
    }
    return v;
  };
  // 4095 * V / AVcc (3 V): 1706 for 1.25 V, 1092 for 0.8 V.
  EXPECT_NEAR(result_at(4 * MS), 1706, 1);
  EXPECT_NEAR(result_at(5 * MS - 1), 1706, 1) << "the new voltage does not come early";
  EXPECT_NEAR(result_at(5 * MS + MS / 10), 1092, 1);
  EXPECT_NEAR(result_at(9 * MS), 1092, 1);
}

// The RST/NMI pin from the stimulus: held low, the chip stops and its pins
// return to inputs; released, it starts again from power-on. The trace and
// the stimulus go on in the run's own time through the reset.
TEST(DeviceRun, ResetPinRestartsTheFirmwareAndTimeGoesOn) {
  const std::string vcd = temp_dir() + "/rst.vcd";
  const std::string pins = temp_file("rst.pins", "0 P1.4=0\n2ms RST=0\n2.5ms RST=1\n7.5ms P1.4=1\n");
  ProcessResult r = run_process(CORVANE_BINARY, run_args(vcd, {"--fast", "--time", "10ms", "--pins", pins}), "", 20000);
  EXPECT_EQ(r.exit_code, 123) << r.err;
  unsigned long long end = 0;
  const std::string text = file_text(vcd);
  VcdChanges c = vcd_folded(vcd_read(text, &end));
  EXPECT_GE(end, 10 * MS);
  const Edges& p10 = c["P1.0"];
  size_t before = 0, held = 0, after = 0;
  for (size_t k = 1; k < p10.size(); ++k) {
    const unsigned long long t = p10[k].first;
    if (t < 2 * MS) ++before;
    else if (t < 2 * MS + MS / 2) ++held;
    else ++after;
  }
  EXPECT_GT(before, 0u) << "main toggles until the reset";
  EXPECT_EQ(held, before % 2 == 1 ? 1u : 0u) << "a high P1.0 falls when the reset makes it an input, once";
  EXPECT_EQ(after, 8u) << "the firmware starts again after the release";
  EXPECT_LT(p10.back().first, 7 * MS + MS / 2);
  const Edges& p20 = c["P2.0"];
  ASSERT_EQ(p20.size(), 2u);
  EXPECT_GT(p20[1].first, 7 * MS + MS / 2);
  EXPECT_LT(p20[1].first, 7 * MS + MS / 2 + MS / 10) << "the stimulus after the reset keeps its time";
  // Time never goes back in the file.
  unsigned long long last = 0;
  for (size_t at = text.find("\n#"); at != std::string::npos; at = text.find("\n#", at + 1)) {
    const unsigned long long t = std::stoull(text.substr(at + 2));
    EXPECT_GE(t, last);
    last = t;
  }
}

// Every way a run ends leaves a complete trace: the header, the initial
// levels, and the end time as its last line (none after the initial levels
// when the run ended where it began).
struct EndRow {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int signal;
  int exit_code;
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class TraceEnd : public ::testing::TestWithParam<EndRow> {};

TEST_P(TraceEnd, LeavesACompleteFile) {
  const EndRow& row = GetParam();
  const std::string vcd = temp_dir() + "/end_" + row.name + ".vcd";
  ProcessResult r = run_process(CORVANE_BINARY, run_args(vcd, row.args), row.input, 20000, row.signal,
                                row.signal != 0 ? "Running MCU simulation..." : "");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
  const std::string text = file_text(vcd);
  ASSERT_NE(text.find("$enddefinitions $end\n#0\n$dumpvars\n"), std::string::npos) << text.substr(0, 200);
  ASSERT_GE(text.size(), 2u);
  const size_t last_line = text.rfind('\n', text.size() - 2);
  ASSERT_NE(last_line, std::string::npos);
  const std::string last = text.substr(last_line + 1);
  EXPECT_TRUE(last[0] == '#' || last == "$end\n") << "the end time closes the file: " << last;
  unsigned long long end = 0;
  const VcdChanges c = vcd_read(text, &end);
  EXPECT_EQ(c.size(), 48u);
  for (const auto& [name, edges] : c) EXPECT_LE(edges.back().first, end) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Binary, TraceEnd,
    ::testing::Values(EndRow{"time_limit", {"--fast", "--time", "3ms"}, "", 0, 123},
                      EndRow{"cycle_limit", {"--fast", "-c", "1500"}, "", 0, 124},
                      // Paced: Ctrl-X or the signal comes while the run goes on
                      // (unpaced, a loaded host may reach the time limit first).
                      EndRow{"ctrl_x", {"--time", "30s"}, "\x18", 0, 0},
                      EndRow{"sigterm", {"--time", "30s"}, "", SIGTERM, 128 + SIGTERM},
                      EndRow{"sigint", {"--time", "30s"}, "", SIGINT, 128 + SIGINT}),
    [](const ::testing::TestParamInfo<EndRow>& p) { return std::string(p.param.name); });

// USART1 of firmware/host/uart1.s: "hi" and a line end, then an echo.
std::vector<std::string> uart1_args(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"corvane", "-e", "-m", "msp430f149"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(HOST_UART1_FIRMWARE);
  return args;
}

TEST(DeviceRun, Uart1IntoAFile) {
  const std::string out = temp_file("uart1.txt", "an older run's output, longer than this one's\n");
  ProcessResult r = run_process(CORVANE_BINARY, uart1_args({"--fast", "--time", "20ms", "--uart1", out}));
  EXPECT_EQ(r.exit_code, 123) << r.err;
  EXPECT_EQ(r.err, "Simulated time limit reached.\n");
  EXPECT_EQ(file_text(out), "hi\n") << "the file was emptied when the run started";
}

TEST(DeviceRun, Uart1WithoutEndpointIsDroppedWithOneNotice) {
  ProcessResult r = run_process(CORVANE_BINARY, uart1_args({"--fast", "--time", "20ms"}));
  EXPECT_EQ(r.exit_code, 123) << r.err;
  EXPECT_EQ(r.err, "USART1: no endpoint for its output; the bytes it sends are dropped\nSimulated time limit reached.\n");
}

// A loopback client: connects (retrying while the run starts), sends, and
// reads what comes back within a second.
// early: what the firmware may send before the echo, if the client connects
// in time for it (its greeting); it is taken off the front.
std::string echo_client(uint16_t port, const std::string& bytes, const std::string& early = "") {
  int fd = -1;
  for (int k = 0; k < 300 && fd < 0; ++k) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (fd < 0) return "(no connection)";
  std::string got;
  if (send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
    const auto done = [&] {
      if (got.size() < bytes.size()) return false;
      if (early.empty() || got.compare(0, early.size(), early) != 0) return true;
      return got.size() >= early.size() + bytes.size();
    };
    while (!done()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      char buf[64];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (!early.empty() && got.compare(0, early.size(), early) == 0) got.erase(0, early.size());
  return got;
}

uint16_t unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Paced, so that the clients meet the run: each one's bytes come back, and
// the second connects after the first has left.
TEST(DeviceRun, Uart1OverTcpEchoesToEachClient) {
  const uint16_t port = unused_port();
  std::string first, second;
  std::thread client([&] {
    first = echo_client(port, "abc", "hi\n");
    second = echo_client(port, "de\r\n");
  });
  ProcessResult r = run_process(CORVANE_BINARY, uart1_args({"--time", "2500ms", "--uart1", "tcp:" + std::to_string(port)}));
  client.join();
  EXPECT_EQ(r.exit_code, 123) << r.err;
  EXPECT_EQ(r.err, "USART1 on 127.0.0.1:" + std::to_string(port) + "\nSimulated time limit reached.\n");
  EXPECT_EQ(first, "abc");
  EXPECT_EQ(second, "de\r\n");
}

// firmware/host/uart1_irq.s sleeps in LPM0 and echoes from its USART1
// receive interrupt (vector 0xFFE6, placed with -i).
std::vector<std::string> uart1_irq_args(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"corvane", "-e", "-m", "msp430f149", "-i",
                                   temp_file("rx1_vector.hex", hex_text({{0xFFE6, le_words({0x1100})}}))};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(HOST_UART1_IRQ_FIRMWARE);
  return args;
}

// A client that comes after every event of the chip is over still wakes it:
// the sleeping CPU waits for what USART1 may receive. (A wall-time limit:
// the end of --time would be an event to wait for.)
TEST(DeviceRun, Uart1ClientWakesTheSleepingChip) {
  const uint16_t port = unused_port();
  std::string echoed;
  std::thread client([&] {
    // After the watch crystal's start-up (1 s), the last event of the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    echoed = echo_client(port, "xyz");
  });
  ProcessResult r = run_process(CORVANE_BINARY, uart1_irq_args({"-t", "2.5", "--uart1", "tcp:" + std::to_string(port)}));
  client.join();
  EXPECT_EQ(r.exit_code, 124) << r.err;
  EXPECT_EQ(echoed, "xyz");
}

// From a file nothing can arrive: the chip asleep with only USART1's
// receive interrupt enabled can never wake (no --time, whose end would be
// an event to wait for).
TEST(DeviceRun, Uart1FileCannotWakeTheChip) {
  const std::string out = temp_dir() + "/irq_out.txt";
  ProcessResult r = run_process(CORVANE_BINARY, uart1_irq_args({"--fast", "-t", "10", "--uart1", out}));
  EXPECT_EQ(r.exit_code, 122) << r.err;
  EXPECT_EQ(r.err, "The CPU is off and nothing can wake it! (SR=0018)\n");
}

}  // namespace
