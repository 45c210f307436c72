// The binary as a gdb server, driven over its port by a raw client: bytes
// that no gdb would send, the session's ends, and the run's end reported.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/gdb/gdb_support.h"

namespace {

const std::string kFirmware = std::string(CORVANE_FIRMWARE_DIR) + "/gdb_target.hex";

// Waits up to 5 s for at least want bytes, then takes whatever else comes
// until wait_ms pass without a byte.
std::string drain(int fd, int wait_ms, size_t want = 0) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, got.size() < want ? 5000 : wait_ms) <= 0) return got;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(server_start(bg, {kFirmware}, &why)) << why;
    fd = connect_local(bg.port);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    server_wait(bg, 5000);
  }

  // Sends bytes; the answer: a whole reply when one is expected, otherwise
  // at least want bytes and whatever else comes within a short time.
  std::string exchange(const std::string& bytes, bool reply, size_t want = 0) {
    EXPECT_TRUE(send_all(fd, bytes));
    return reply ? read_reply(fd) : drain(fd, 300, want);
  }
  std::string ask(const std::string& body) { return exchange(framed(body), true); }

  // Writes a program at 0xF000 and points PC at it.
  void load_program(const std::string& hex) {
    char head[32];
    std::snprintf(head, sizeof head, "Mf000,%zx:", hex.size() / 2);
    ASSERT_EQ(ask(head + hex), "+" + framed("OK"));
    ASSERT_EQ(ask("P0=00f00000"), "+" + framed("OK"));
  }

  Background bg;
  int fd = -1;
};

struct BadRow {
  const char* name;
  std::string sent;
  std::string answer;  // exactly
  bool reply;          // a packet is expected
};

std::string long_packet() { return "$" + std::string(3 * 4096, 'm') + "#00"; }

// None of these may crash or stop the server; each gets its error, a request
// to send again, or nothing; afterwards the session goes on.
TEST_F(Server, MalformedPacketsGetAnErrorOrAreDropped) {
  const std::string e01 = "+" + framed("E01");
  const BadRow rows[] = {
      {"noise", "hello\r\n", "", false},
      {"bad checksum", "$g#00", "-", false},
      {"checksum not hex", "$g#zz", "-", false},
      {"overlong", long_packet(), e01, true},
      {"address beyond memory", framed("m10000,1"), e01, true},
      {"address not hex", framed("mzz,1"), e01, true},
      {"too many digits", framed("m1000000000,1"), e01, true},
      {"short write", framed("M200,4:0102"), e01, true},
      {"write past the end", framed("Mffff,2:0102"), e01, true},
      {"escape without byte", framed("X200,1:}"), e01, true},
      {"register beyond R15", framed("p10"), e01, true},
      {"short register value", framed("P0=0011"), e01, true},
      {"short register block", framed("G" + std::string(127, '0')), e01, true},
      {"breakpoint beyond memory", framed("Z0,10000,2"), e01, true},
      {"odd monitor text", framed("qRcmd,7"), e01, true},
      {"range step without a range", framed("vCont;r1100"), e01, true},
      {"range step backwards", framed("vCont;r1200,1100"), e01, true},
      {"watchpoint of no length", framed("Z2,200,0"), e01, true},
      {"watchpoint past the end", framed("Z3,fffe,4"), e01, true},
      {"flash write into RAM", framed("vFlashWrite:200:ab"), "+" + framed("E.memtype"), true},
      {"flash erase into RAM", framed("vFlashErase:200,10"), e01, true},
      {"unknown", framed("vMustReplyEmpty"), "+" + framed(""), true},
      {"interrupt while stopped", "\x03", "", false},
      {"send again", "-", framed(""), true},
      {"restarted packet", "$m200,2$p0#a0", "+" + framed("00110000"), true},
  };
  for (const BadRow& row : rows)
    EXPECT_EQ(exchange(row.sent, row.reply, row.answer.size()), row.answer) << row.name;
  EXPECT_EQ(ask("m1100,2"), "+" + framed("b240"));  // the first instruction word
  // gdb's kill resets the chip, which waits for the next gdb; Ctrl-X at the
  // terminal ends the run before a single instruction ran.
  send_all(fd, framed("k"));
  EXPECT_EQ(drain(fd, 300), "+");
  EXPECT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("{PC=1100}Running MCU simulation...\n{PC=1100}\nTotal: 0 cycles"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MSP simulation terminated."), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("gdb killed the run: the chip is reset and waits for the next gdb\n"), std::string::npos) << r.err;
}

// A second gdb is told on its first packet and closed; the first one's
// session goes on.
TEST_F(Server, ASecondGdbIsRefused) {
  ASSERT_EQ(ask("?"), "+" + framed("T0500:00110000;01:00000000;"));
  const int second = connect_local(bg.port);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(send_all(second, framed("qSupported")));
  EXPECT_EQ(read_reply(second), "+" + framed("E.Corvane is serving another gdb"));
  char byte;
  EXPECT_EQ(recv(second, &byte, 1, 0), 0);  // closed
  close(second);
  EXPECT_EQ(ask("p0"), "+" + framed("00110000"));
  EXPECT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_NE(r.err.find("gdb connected\ngdb refused: another gdb is connected\n"), std::string::npos) << r.err;
}

// /proc/net/tcp lists the listening socket with its local address.
TEST(ServerListen, BindsToLoopbackOnly) {
  std::ifstream tcp("/proc/net/tcp");
  if (!tcp) GTEST_SKIP() << "no /proc/net/tcp";
  Background bg;
  std::string why;
  ASSERT_TRUE(server_start(bg, {kFirmware}, &why)) << why;
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", bg.port);
  std::ifstream table("/proc/net/tcp");
  std::string line, address;
  while (std::getline(table, line)) {
    char local[64] = {}, remote[64] = {};
    unsigned state = 0;
    if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) != 3) continue;
    if (state == 0x0A && std::string(local).find(want) != std::string::npos) address = local;
  }
  EXPECT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  server_wait(bg, 5000);
  EXPECT_EQ(address, std::string("0100007F") + want);
}

TEST(ServerListen, PortInUseEndsBeforeAnythingRuns) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "--gdb", port, kFirmware});
  close(holder);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Can't listen for gdb on 127.0.0.1:" + port + ": Address already in use\n");
  EXPECT_NE(r.out.find("{PC=1100}Error while initializing MCU!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Running MCU simulation"), std::string::npos) << r.out;
}

TEST(ServerListen, CtrlXAtTheTerminalEndsTheWait) {
  Background bg;
  std::string why;
  ASSERT_TRUE(server_start(bg, {kFirmware}, &why)) << why;
  ASSERT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Running MCU simulation...\n\nTotal: 0 cycles"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MSP simulation terminated."), std::string::npos) << r.out;
}

// A time limit ends the wait for gdb, and the stop at gdb's prompt, as a limit.
TEST(ServerListen, TimeLimitEndsTheWait) {
  for (bool connected : {false, true}) {
    Background bg;
    std::string why;
    ASSERT_TRUE(server_start(bg, {"-e", "-t", "0.5", kFirmware}, &why)) << why;
    const int fd = connected ? connect_local(bg.port) : -1;
    ProcessResult r = server_wait(bg, 5000);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(r.timed_out) << connected;
    EXPECT_EQ(r.exit_code, 124) << r.err;
    EXPECT_NE(r.err.find("Time limit reached.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("gdb target"), std::string::npos) << r.out;  // nothing ran
  }
}

// gdb going away without detaching leaves the firmware stopped where it is,
// for the next gdb.
TEST_F(Server, ClosedConnectionLeavesTheFirmwareForTheNextGdb) {
  ASSERT_EQ(ask("s"), "+" + framed("T0500:06110000;01:00000000;"));
  close(fd);
  fd = connect_local(bg.port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ask("?"), "+" + framed("T0500:06110000;01:00000000;"));  // where the first left it
  EXPECT_EQ(ask("D"), "+" + framed("OK"));
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("gdb connected\ngdb closed the connection; the firmware waits for the next gdb\ngdb connected\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("gdb target\r\ntotal 40"), std::string::npos) << r.out;
}

// After a detach the listener is still there: the next gdb stops the
// firmware wherever it runs.
TEST_F(Server, TheNextGdbStopsADetachedFirmware) {
  // A loop at 0xF000: inc r4; jmp back.
  load_program("1453fe3f");
  ASSERT_EQ(ask("D"), "+" + framed("OK"));
  close(fd);
  usleep(100000);
  fd = connect_local(bg.port);
  ASSERT_GE(fd, 0);
  const std::string stop = ask("?");
  EXPECT_TRUE(stop == "+" + framed("T0500:00f00000;01:00000000;") || stop == "+" + framed("T0500:02f00000;01:00000000;"))
      << stop;
  EXPECT_NE(ask("p4"), "+" + framed("00000000"));  // it ran
  EXPECT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("gdb detached; the firmware runs on\ngdb connected\n"), std::string::npos) << r.err;
}

TEST_F(Server, DetachLetsTheFirmwareRunOn) {
  ASSERT_EQ(ask("Z0,1100,2"), "+" + framed("OK"));
  ASSERT_EQ(ask("D"), "+" + framed("OK"));
  ProcessResult r = server_wait(bg, 10000);
  EXPECT_EQ(r.exit_code, 0);
  // The firmware ran to its end; gdb's breakpoints went with gdb.
  EXPECT_NE(r.out.find("gdb target\r\ntotal 40\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("gdb detached; the firmware runs on\nPC out of bounds!\n"), std::string::npos) << r.err;
}

// Programs of a few words at 0xF000 and how the run under gdb ends.
struct EndRow {
  const char* name;
  std::string program;  // hex bytes
  std::string reply;    // after c
  const char* err;      // what standard error ends with
};

std::string end_name(const ::testing::TestParamInfo<EndRow>& info) { return info.param.name; }

class RunEnd : public Server, public ::testing::WithParamInterface<EndRow> {};

TEST_P(RunEnd, TellsGdbHowTheRunEnded) {
  const EndRow& row = GetParam();
  load_program(row.program);
  EXPECT_EQ(ask("c"), "+" + framed(row.reply));
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_EQ(r.exit_code, 0);
  const std::string err = row.err;
  EXPECT_TRUE(r.err.size() >= err.size() && r.err.compare(r.err.size() - err.size(), err.size(), err) == 0)
      << r.err;
  EXPECT_NE(r.out.find("MSP simulation terminated."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Server, RunEnd,
                         ::testing::Values(
                             // mov #0, pc: the way a C program's start-up code ends
                             EndRow{"left_memory", "0043", "W00", "PC out of bounds!\n"},
                             // mov #3, r12; mov #0, pc: main returned 3
                             EndRow{"main_returned_3", "3c4003000043", "W03", "PC out of bounds!\n"},
                             // mov #0x0100, pc: a jump into the registers
                             EndRow{"left_memory_elsewhere", "30400001", "W01", "PC out of bounds!\n"},
                             // mov #0xffff, pc
                             EndRow{"halted", "3040ffff", "W01", "MCU halted; no PC vector...\n"}),
                         end_name);

// mov #1, r4; mov #2, r5; jmp $ (at 0xF004).
const std::string kLoop = "14432543ff3f";

TEST_F(Server, StepBreakpointAndInterrupt) {
  load_program(kLoop);
  EXPECT_EQ(ask("s"), "+" + framed("T0500:02f00000;01:00000000;"));
  EXPECT_EQ(ask("p4"), "+" + framed("01000000"));
  EXPECT_EQ(ask("Z0,f004,2"), "+" + framed("OK"));
  EXPECT_EQ(ask("c"), "+" + framed("T05swbreak:;00:04f00000;01:00000000;"));
  EXPECT_EQ(ask("p5"), "+" + framed("02000000"));
  EXPECT_EQ(ask("z0,f004,2"), "+" + framed("OK"));
  // Running in the loop now: the interrupt byte stops it there.
  EXPECT_EQ(exchange(framed("c"), false, 1), "+");
  EXPECT_EQ(exchange("\x03", true), framed("T0200:04f00000;01:00000000;"));
  // Ctrl-X at the terminal while it runs again: gdb hears that it was killed.
  EXPECT_EQ(exchange(framed("c"), false, 1), "+");
  ASSERT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  EXPECT_EQ(read_reply(fd), framed("X09"));
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_EQ(r.exit_code, 0);
}

// A D that arrives while the firmware runs lets go all the same.
TEST_F(Server, DetachWhileRunning) {
  load_program(kLoop);
  EXPECT_EQ(exchange(framed("c"), false, 1), "+");
  EXPECT_EQ(ask("D"), "+" + framed("OK"));
  EXPECT_EQ(drain(fd, 300), "");  // the connection is closed: no bytes, no stop reply
  ASSERT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  ProcessResult r = server_wait(bg, 5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("gdb detached; the firmware runs on\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("closed the connection"), std::string::npos) << r.err;
}

}  // namespace

namespace {

std::string hex_of(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string text_of(const std::string& reply) {
  const size_t start = reply.find('$') + 1, end = reply.rfind('#');
  std::string out;
  for (size_t i = start; i + 1 < end; i += 2) out.push_back(static_cast<char>(std::stoi(reply.substr(i, 2), nullptr, 16)));
  return out;
}

// In device mode the monitor shows the port pins and drives inputs.
TEST(ServerDevice, MonitorPinsAndPin) {
  Background bg;
  std::string why;
  ASSERT_TRUE(server_start(bg, {"-m", "msp430f149", kFirmware}, &why)) << why;
  const int fd = connect_local(bg.port);
  ASSERT_GE(fd, 0);
  auto monitor = [&](const std::string& command) {
    EXPECT_TRUE(send_all(fd, framed("qRcmd," + hex_of(command))));
    return text_of(read_reply(fd));
  };
  const std::string before = monitor("pins");
  EXPECT_NE(before.find("P1    00000000  --------\n"), std::string::npos) << before;
  EXPECT_NE(before.find("P6    "), std::string::npos) << before;  // the F149 has six ports
  EXPECT_EQ(monitor("pin P1.4=1"), "P1.4 driven high; the pin is at 1\n");
  EXPECT_NE(monitor("pins").find("P1    00010000  --------\n"), std::string::npos);
  EXPECT_EQ(monitor("pin P1.4=0"), "P1.4 driven low; the pin is at 0\n");
  for (const char* bad : {"pin P7.0=1", "pin P1.8=1", "pin P1.4=2", "pin P1.4", "pin 1.4=1"})
    EXPECT_EQ(monitor(bad), "Usage: monitor pin Pn.b=0|1 (ports 1-6, bits 0-7)\n") << bad;
  EXPECT_EQ(monitor("pins P1"), "Usage: monitor pins\n");
  // The device's memory map: its RAM, boot ROM and flash; vacant memory is none of them.
  EXPECT_TRUE(send_all(fd, framed("qXfer:memory-map:read::0,fff")));
  const std::string map = read_reply(fd);
  for (const char* part : {"<memory type=\"ram\" start=\"0x0\" length=\"0x200\"/>",
                           "<memory type=\"ram\" start=\"0x200\" length=\"0x800\"/>",
                           "<memory type=\"rom\" start=\"0xc00\" length=\"0x400\"/>",
                           "<memory type=\"flash\" start=\"0x1000\" length=\"0x100\">",
                           "<memory type=\"flash\" start=\"0x1200\" length=\"0xee00\">"})
    EXPECT_NE(map.find(part), std::string::npos) << part << "\n" << map;
  close(fd);
  EXPECT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  server_wait(bg, 5000);
}

}  // namespace
