// Sessions of the real msp430-elf-gdb in batch mode against the binary, over
// C firmware with DWARF 4 line and variable information: breakpoints at a
// function and at a line, backtraces, arguments, finish, stepping, memory,
// variables, load and reset, interrupting a loop, and the ends of a run.
// The gdb is the one tools/build-gdb.sh builds; without it the sessions are
// skipped with the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/gdb/gdb_support.h"

namespace {

const std::string kFirmwareDir = CORVANE_FIRMWARE_DIR;
const std::string kSource = std::string(CORVANE_SOURCE_DIR) + "/firmware/gdb/gdb_target.c";
constexpr int kGdbTimeoutMs = 60000;

struct GdbFound {
  std::string path;
  std::string why_not;
};

const GdbFound& find_gdb() {
  static const GdbFound found = [] {
    ProcessResult r = run_process("/bin/bash", {"bash", std::string(CORVANE_SOURCE_DIR) + "/tools/build-gdb.sh", "--check"});
    GdbFound f;
    if (r.exit_code == 0 && !r.out.empty()) f.path = r.out.substr(0, r.out.find('\n'));
    else f.why_not = "msp430-elf-gdb is not built (tools/build-gdb.sh builds it from Debian's gdb-source): " + r.err;
    return f;
  }();
  return found;
}

const std::string kDeviceSource = std::string(CORVANE_SOURCE_DIR) + "/firmware/gdb/gdb_device.c";

// The line of the firmware's source that holds text, as a number.
std::string line_of(const std::string& text, const std::string& source = kSource) {
  std::ifstream in(source);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos) return std::to_string(n);
  ADD_FAILURE() << "no line with " << text << " in " << source;
  return "0";
}

using Commands = std::vector<std::string>;

struct Session {
  std::string name;
  std::vector<std::string> commands;   // after target remote
  std::vector<std::string> gdb_says;   // in this order in gdb's output
  std::vector<std::string> fw_says;    // in this order on Corvane's standard output
  std::vector<std::string> err_says;   // in this order on Corvane's standard error
  std::vector<std::string> never;      // in no output
  // More gdb sessions against the same Corvane, one after the other.
  std::vector<std::vector<std::string>> later = {};
  // Corvane is left waiting for the next gdb: Ctrl-X at its terminal ends it.
  bool ctrl_x = false;
  // Given to gdb before the file (-x script).
  std::vector<std::string> gdb_args = {};
  // gdb reads its own start-up files (the system gdbinit folder of the gdb
  // that the project builds), never the user's.
  bool system_init = false;
  // The image (of the firmware folder, without its extension) and Corvane's
  // options before it; a device's image that is not built skips the session.
  std::string image = "gdb_target";
  std::vector<std::string> corvane_args = {};
};

// Lets the firmware run, then interrupts it from inside gdb as a user's
// `interrupt` would, while `continue` waits.
const std::string kInterruptSoon =
    "python import threading; threading.Timer(0.5, lambda: gdb.post_event(lambda: gdb.execute('interrupt'))).start()";

std::vector<Session> sessions() {
  const std::string at_return = line_of("return result + 1;");
  const std::string at_wake = line_of("wakes++;", kDeviceSource);
  const std::string at_while = line_of("while (!wait_for_key)", kDeviceSource);
  const std::string at_sleep = line_of("__bis_SR_register(LPM0_bits", kDeviceSource);
  const std::vector<std::string> f149 = {"-m", "msp430f149"};
  // gdb gives up on a reply after a second: a connection to a sleeping
  // chip is answered in time.
  const std::vector<std::string> impatient = {"-ex", "set remotetimeout 1"};
  const Commands look_and_detach = {"p wait_for_key", "p/x $sr & 0xd8", "detach"};
  return {
      {"break_function_and_line_bt_args",
       {"break sum_primes", "break gdb_target.c:" + at_return, "continue", "bt", "info args", "continue", "bt",
        "delete", "continue"},
       {"Breakpoint 1 at 0x", "Breakpoint 2 at 0x", "line " + at_return, "Breakpoint 1, sum_primes (count=1) at ",
        "#0  sum_primes (count=1) at ", "#1  0x", " in main () at ", "count = 1", "Breakpoint 2, scale (",
        "gdb_target.c:" + at_return, "#0  scale (", " in sum_primes (", "#2  0x", " in main () at ",
        "[Inferior 1 (Remote target) exited normally]"},
       {"gdb target\r\ntotal 40\r\n", "MSP simulation terminated."},
       {"gdb connected\n", "PC out of bounds!\n"},
       {}},
      {"finish_with_return_value",
       {"break scale", "continue", "finish", "continue", "continue", "finish", "delete", "continue"},
       {"Breakpoint 1, scale (value=2, factor=2)", " in sum_primes (", "Value returned is $1 = 5",
        "Breakpoint 1, scale (value=3, factor=2)", " in sum_primes (", "Value returned is $2 = 7", "exited normally"},
       {"total 40"},
       {},
       {}},
      {"next_step_stepi",
       {"break main", "continue", "next", "next", "next", "step", "bt", "stepi", "p $pc", "next", "step", "bt",
        "delete", "continue"},
       {"Breakpoint 1, main () at ", line_of("while (spin)") + "\t  while (spin)",
        line_of("for (int r = 0;") + "\t  for (int r = 0;", line_of("total += sum_primes") + "\t    total +=",
        "sum_primes (count=1) at ", "#1  0x", " in main () at ", "<sum_primes+", line_of("sum += scale") + "\t",
        "scale (value=2, factor=2) at ", "#0  scale (value=2, factor=2)", "#1  0x", " in sum_primes ",
        "#2  0x", " in main () ", "exited normally"},
       {"total 40"},
       {},
       {}},
      {"memory_and_variables",
       {"break main", "continue", "p primes", "x/6dh &primes", "x/2xb 0x200", "set var primes[2] = 50",
        "set var rounds = 1", "p primes", "p rounds", "x/4xb 0", "x/2xh 0x70", "delete", "continue"},
       {"$1 = {2, 3, 5, 7, 11, 13}", "<primes>:\t2\t3\t5\t7\t11\t13", "0x200 <primes>:\t0x02\t0x00",
        "$2 = {2, 3, 50, 7, 11, 13}", "$3 = 1", "0x0:\t0x", "0x70:\t0x", "exited normally"},
       // One round: sum_primes(1) = scale(2, 2) = 5.
       {"gdb target\r\ntotal 5\r\n"},
       {},
       // A debugger's reads of the peripheral area cause no bus diagnostics.
       {"access!"}},
      {"registers",
       {"p/x $pc", "set var $r5 = 0x1234", "p/x $r5", "info registers r5", "stepi", "p/x $pc", "p/x $sp", "kill"},
       {"$1 = 0x1100", "$2 = 0x1234", "r5             0x1234", "0x00001106 in _start ()", "$3 = 0x1106",
        "$4 = 0x0", "[Inferior 1 (Remote target) killed]"},
       {},
       {},
       {"total"},
       {},
       true},
      {"load_then_monitor_reset_then_second_run",
       {"break scale", "continue", "set var primes[0] = 100", "p primes[0]", "load", "monitor reset", "p/x $pc",
        "continue", "p primes[0]", "bt", "delete", "continue"},
       // The monitor's answer comes on gdb's standard error, read after its output.
       {"Breakpoint 1, scale (value=2, factor=2)", "$1 = 100", "Loading section .text", "Start address 0x00001100",
        "$2 = 0x1100", "Breakpoint 1, scale (value=2, factor=2)", "$3 = 2", "#2  0x", "exited normally",
        "Reset: PC=1100"},
       // The chip's reset mark between the runs; the second run starts anew.
       {"{PC=1100}Running MCU simulation...\n", "gdb target\r\n", "{PC=1100}", "gdb target\r\ntotal 40\r\n"},
       {},
       {}},
      {"interrupt_a_looping_firmware",
       {"break main", "continue", "set var spin = 1", "delete", kInterruptSoon, "continue", "p spin", "bt",
        "set var spin = 0", "continue"},
       // Stopped wherever the loop was: at a line's start or inside it.
       {"Breakpoint 1, main () at ", "Program received signal SIGINT, Interrupt.", "main () at ", "$1 = 1", "#0  ",
        "main () at ", "exited normally"},
       {"gdb target\r\ntotal "},
       {},
       {"Python scripting is not supported"}},
      {"detach_lets_the_firmware_run_on",
       {"break scale", "continue", "detach"},
       {"Breakpoint 1, scale (value=2, factor=2)", "[Inferior 1 (Remote target) detached]"},
       {"gdb target\r\ntotal 40\r\n", "MSP simulation terminated."},
       {"gdb detached; the firmware runs on\n", "PC out of bounds!\n"},
       {}},
      // The chip was there before gdb: quitting gdb detaches from it.
      {"quitting_gdb_detaches",
       {"break scale", "continue"},
       {"Breakpoint 1, scale (value=2, factor=2)"},
       {"gdb target\r\ntotal 40\r\n", "MSP simulation terminated."},
       {"gdb connected\n", "gdb detached; the firmware runs on\n", "PC out of bounds!\n"},
       {}},
      // ---- watchpoints ----
      {"watch_a_global",
       {"break main", "continue", "watch total", "continue", "continue", "delete", "continue"},
       {"Hardware watchpoint 2: total", "Hardware watchpoint 2: total", "Old value = 0", "New value = 5",
        "main () at ", "Hardware watchpoint 2: total", "Old value = 5", "New value = 17", "exited normally"},
       {"total 40"},
       {},
       {"Could not insert", "Software watchpoint"}},
      {"rwatch_and_awatch",
       {"break main", "continue", "rwatch rounds", "continue", "delete", "awatch total", "continue", "continue",
        "delete", "continue"},
       {"Hardware read watchpoint 2: rounds", "Hardware read watchpoint 2: rounds", "Value = 3",
        "Hardware access (read/write) watchpoint 3: total", "Hardware access (read/write) watchpoint 3: total",
        "Old value = 0", "New value = 5", "Hardware access (read/write) watchpoint 3: total", "Old value = 5",
        "New value = 17", "exited normally"},
       {"total 40"},
       {},
       {"Could not insert"}},
      // main's first instruction pushes R10 (0) onto the watched word: an
      // access watchpoint reports it although the value stays.
      {"watch_hit_by_a_push",
       {"break main", "continue", "eval \"awatch *(unsigned short *) %d\", $sp - 2", "continue", "p/x $sp",
        "x/i $pc - 2", "delete", "continue"},
       {"Hardware access (read/write) watchpoint 2: *(unsigned short *) 4092",
        "Hardware access (read/write) watchpoint 2: *(unsigned short *) 4092", "Value = 0", "in main () at ",
        "$1 = 0xffc", "<main>:\tpush\tr10", "exited normally"},
       {"total 40"},
       {},
       {"Could not insert"}},
      // ---- protocol ----
      {"next_over_a_loop_steps_by_range",
       {"set debug remote 1", "break sum_primes", "continue", "next", "next", "set debug remote 0", "p sum", "delete",
        "continue"},
       // gdb's debug lines come on its standard error, after its output.
       {"Breakpoint 1, sum_primes (count=1)", line_of("sum += scale") + "\t    sum += scale",
        line_of("for (int i = 0; i < count") + "\t", "$1 = 5", "exited normally", "Sending packet: $vCont;r"},
       {"total 40"},
       {},
       {}},
      {"memory_map",
       {"info mem", "continue"},
       {"Using memory regions provided by the target.", "0x00000000 0x00001000 rw nocache",
        "0x00001000 0x00001100 flash blocksize 0x80 nocache", "0x00001100 0x00001200 flash blocksize 0x100 nocache",
        "0x00001200 0x00010000 flash blocksize 0x200 nocache", "exited normally"},
       {"total 40"},
       {},
       {}},
      // Flash erased from gdb, then written by load through gdb's flash
      // commands: the firmware runs again.
      {"load_into_erased_flash",
       {"monitor erase", "x/2xh 0x1100", "load", "x/2xh 0x1100", "continue"},
       {"0x1100 <_start>:\t0xffff\t0xffff", "Loading section .text", "Start address 0x00001100",
        "0x1100 <_start>:\t0x40b2\t0x5a80", "exited normally", "Erased the main flash"},
       {"gdb target\r\ntotal 40\r\n"},
       {},
       {"Error erasing flash", "Error writing"}},
      {"monitor_cycles_around_a_call",
       {"break sum_primes", "continue", "monitor cycles reset", "finish", "monitor cycles", "monitor help",
        "monitor speed", "monitor speed paced", "monitor speed fast", "monitor pins", "delete", "continue"},
       {"Value returned is $1 = 5", "exited normally", "Cycle count reset at ",
        " cycles since the last 'cycles reset' (", " us simulated); ", "monitor cycles [reset]",
        "Speed: fast (unpaced)", "Speed: paced to the clock", "Speed: fast (unpaced)", "No device selected (-m)"},
       {"total 40"},
       {},
       {" 0 cycles since"}},
      {"fresh_registers_after_monitor_reset",
       {"break scale", "continue", "p $pc", "monitor reset", "p $pc", "bt", "delete", "continue"},
       {"Breakpoint 1, scale (", "$1 = (void (*)()) 0x1140 <scale+", "$2 = (void (*)()) 0x1100 <_start>",
        "#0  0x00001100 in _start ()", "exited normally", "Reset: PC=1100"},
       {"{PC=1100}Running MCU simulation...\ngdb target\r\n{PC=1100}gdb target\r\ntotal 40"},
       {},
       {},
       {},
       false,
       {},
       true},
      // ---- a server that stays up ----
      {"detach_then_the_next_gdb_stops_it",
       {"break main", "continue", "set var spin = 1", "delete", "detach"},
       {"Breakpoint 1, main () at ", "detached", "main () at ", "$1 = 1", "exited normally"},
       {"gdb target\r\ntotal "},
       {"gdb detached; the firmware runs on\n", "gdb connected\n"},
       {},
       {Commands{"p spin", "set var spin = 0", "continue"}}},
      {"disconnect_then_the_next_gdb_finds_it_stopped",
       {"break scale", "continue", "disconnect"},
       {"Breakpoint 1, scale (value=2, factor=2)", "scale (value=2, factor=2) at ", "#0  scale (value=2, factor=2)",
        "exited normally"},
       {"gdb target\r\ntotal 40"},
       {"gdb connected\n", "gdb closed the connection; the firmware waits for the next gdb\n", "gdb connected\n"},
       {},
       {Commands{"bt", "continue"}}},
      {"dropped_connection_then_the_next_gdb_finds_it_stopped",
       {"break main", "continue", "set var spin = 1", "delete",
        "python import os, threading; threading.Timer(0.5, lambda: os._exit(0)).start()", "continue"},
       {"Breakpoint 1, main () at ", "$1 = 1", "exited normally"},
       {"gdb target\r\ntotal "},
       {"gdb connected\n", "gdb closed the connection; the firmware waits for the next gdb\n", "gdb connected\n"},
       {},
       {Commands{"p spin", "set var spin = 0", "continue"}}},
      // ---- a device ----
      // At a stop the timer's counter is current, and writes reach the
      // registers' handlers: P1OUT drives the pin, TACTL stops the timer
      // (then nothing wakes the CPU).
      {"device_registers_are_current_and_take_writes",
       {"break gdb_device.c:" + at_wake, "continue", "p *(unsigned *) 0x170 != 0", "continue",
        "p *(unsigned *) 0x170 != 0", "set var *(unsigned char *) 0x21 = 1", "monitor pins",
        "set var *(unsigned *) 0x160 = 0x0204", "p/x *(unsigned *) 0x160", "p *(unsigned *) 0x170", "delete",
        "continue"},
       {"Breakpoint 1, main () at ", "$1 = 1", "Breakpoint 1, main () at ", "$2 = 1", "$3 = 0x200", "$4 = 0",
        "Program terminated with signal SIGKILL", "P1    00000001  -------o"},
       {},
       {"The CPU is off and nothing can wake it!"},
       {},
       {},
       false,
       {},
       false,
       "gdb_device",
       f149},
      // next over lines that an interrupt hits (here: the sleep that it
      // ends) lets the handler run and stops at the next line; a breakpoint
      // in the handler still stops there.
      {"device_next_steps_over_interrupts",
       {"break gdb_device.c:" + at_while, "continue", "delete", "next", "next", "next", "next", "next", "next",
        "p wakes > 0", "break timer_a0", "next", "next", "next", "next", "kill"},
       {"Breakpoint 1, main () at ", at_while + "\t", at_sleep + "\t", at_wake + "\t", at_while + "\t",
        at_sleep + "\t", at_wake + "\t", at_while + "\t", "$1 = 1", "Breakpoint 2, timer_a0 () at "},
       {},
       {},
       {"__corvane_isr", "?? ()"},
       {},
       true,
       {},
       false,
       "gdb_device",
       f149},
      // monitor reset is a probe's reset through the RST pin: a POR, which
      // clears P1OUT (a PUC keeps it).
      {"device_monitor_reset_is_a_power_on",
       {"break main", "continue", "set var *(unsigned char *) 0x21 = 1", "p/x *(unsigned char *) 0x21",
        "monitor reset", "p/x *(unsigned char *) 0x21", "kill"},
       {"Breakpoint 1, main () at ", "$1 = 0x1", "$2 = 0x0"},
       {},
       {},
       {},
       {},
       true,
       {},
       false,
       "gdb_device",
       f149},
      // The chip sleeps with no event to come: every later gdb is answered
      // and its interrupt stops the chip soon.
      {"device_asleep_answers_each_gdb",
       {"break main", "continue", "set var wait_for_key = 1", "delete", "detach"},
       {"Breakpoint 1, main () at ", "detached", "$1 = 1", "$2 = 0xd8", "detached", "$1 = 1", "$2 = 0xd8",
        "detached", "$1 = 1", "$2 = 0xd8", "detached", "Program received signal SIGINT", "stopped in time",
        "$1 = 0xd8", "detached"},
       {},
       {"gdb detached; the firmware runs on\n", "gdb connected\n", "gdb connected\n", "gdb connected\n",
        "gdb connected\n"},
       {},
       {look_and_detach, look_and_detach, look_and_detach,
        Commands{"python import time; t0 = time.time()", kInterruptSoon, "continue",
                 "python print('stopped in time' if time.time() - t0 < 1.5 else 'stopped late')", "p/x $sr & 0xd8",
                 "detach"}},
       true,
       impatient,
       false,
       "gdb_device",
       f149},
      {"kill_resets_and_waits_for_the_next_gdb",
       {"break scale", "continue", "kill"},
       {"Breakpoint 1, scale (value=2, factor=2)", "[Inferior 1 (Remote target) killed]", "0x00001100 in _start ()",
        "Breakpoint 1, scale (value=2, factor=2)", "exited normally"},
       {"{PC=1100}Running MCU simulation...\ngdb target\r\n{PC=1100}gdb target\r\ntotal 40"},
       {"gdb killed the run: the chip is reset and waits for the next gdb\n", "gdb connected\n"},
       {},
       {Commands{"break scale", "continue", "delete", "continue"}}},
  };
}

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

std::string session_name(const ::testing::TestParamInfo<Session>& info) { return info.param.name; }

// Finds every part in order; reports the first one missing.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts, const char* what) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    if (found == std::string::npos) {
      ADD_FAILURE() << what << " lacks, in order: " << part << "\n--- " << what << ":\n" << text;
      return;
    }
    at = found + part.size();
  }
}

class GdbSession : public ::testing::TestWithParam<Session> {};

TEST_P(GdbSession, Runs) {
  const GdbFound& gdb = find_gdb();
  if (gdb.path.empty()) GTEST_SKIP() << gdb.why_not;
  const Session& s = GetParam();

  const std::string elf = kFirmwareDir + "/" + s.image + ".elf";
  if (access(elf.c_str(), R_OK) != 0) GTEST_SKIP() << elf << " is not built (Debian's msp430mcu is missing)";
  Background bg;
  std::string why;
  std::vector<std::string> corvane_args = s.corvane_args;
  corvane_args.push_back(kFirmwareDir + "/" + s.image + ".hex");
  ASSERT_TRUE(server_start(bg, corvane_args, &why)) << why;
  std::vector<std::vector<std::string>> runs = {s.commands};
  runs.insert(runs.end(), s.later.begin(), s.later.end());
  std::string said;
  for (const std::vector<std::string>& commands : runs) {
    // By its path, as a shell gives it: gdb finds its own folders from there.
    std::vector<std::string> args = {gdb.path, s.system_init ? "-nh" : "-nx", "--batch", "-ex",
                                     "set pagination off", "-ex", "set confirm off"};
    args.insert(args.end(), s.gdb_args.begin(), s.gdb_args.end());
    args.insert(args.end(), {elf, "-ex", "target remote 127.0.0.1:" + std::to_string(bg.port)});
    for (const std::string& c : commands) {
      args.push_back("-ex");
      args.push_back(c);
    }
    ProcessResult g = run_process(gdb.path, args, "", kGdbTimeoutMs);
    said += g.out + g.err;
    ASSERT_FALSE(g.timed_out) << said;
  }
  if (s.ctrl_x) {
    EXPECT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  }
  ProcessResult fw = server_wait(bg, 10000);

  EXPECT_FALSE(fw.timed_out) << fw.out << fw.err;
  EXPECT_EQ(fw.exit_code, 0) << fw.err;
  expect_in_order(said, s.gdb_says, "gdb's output");
  expect_in_order(fw.out, s.fw_says, "Corvane's output");
  expect_in_order(fw.err, s.err_says, "Corvane's errors");
  for (const std::string& text : {std::string("Remote communication error"), std::string("Ignoring packet error"),
                                  std::string("Remote failure reply"), std::string("Malformed")})
    EXPECT_EQ(said.find(text), std::string::npos) << said;
  for (const std::string& text : s.never) {
    EXPECT_EQ(said.find(text), std::string::npos) << text << " in:\n" << said;
    EXPECT_EQ(fw.out.find(text), std::string::npos) << text << " in:\n" << fw.out;
    EXPECT_EQ(fw.err.find(text), std::string::npos) << text << " in:\n" << fw.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Gdb, GdbSession, ::testing::ValuesIn(sessions()), session_name);

// A device's firmware that sleeps in LPM0 between watchdog interrupts: a
// breakpoint in the handler stops it while interrupts fire, and gdb's
// interrupt while it sleeps stops it where main sleeps, after the BIS.
TEST(GdbDeviceSession, BreaksInHandlersAndStopsInLowPowerMode) {
  const GdbFound& gdb = find_gdb();
  if (gdb.path.empty()) GTEST_SKIP() << gdb.why_not;
  const std::string elf = kFirmwareDir + "/stock_msp430f149_wdt_pragma.elf";
  if (access(elf.c_str(), R_OK) != 0) GTEST_SKIP() << elf << " is not built (Debian's msp430mcu is missing)";
  Background bg;
  std::string why;
  ASSERT_TRUE(server_start(bg, {"-m", "msp430f149", elf}, &why)) << why;
  ProcessResult g = run_process(gdb.path,
                                {"msp430-elf-gdb", "-nx", "--batch", "-ex", "set pagination off", "-ex",
                                 "set confirm off", elf, "-ex", "target remote 127.0.0.1:" + std::to_string(bg.port),
                                 "-ex", "break watchdog_timer", "-ex", "continue", "-ex", "continue", "-ex", "delete",
                                 "-ex", kInterruptSoon, "-ex", "continue", "-ex", "bt", "-ex", "x/i $pc", "-ex",
                                 "p ($sr & 0x18) == 0x18", "-ex", "p rounds > 0"},
                                "", kGdbTimeoutMs);
  const std::string said = g.out + g.err;
  ASSERT_FALSE(g.timed_out) << said;
  EXPECT_EQ(write(bg.stdin_fd, "\x18", 1), 1);
  ProcessResult fw = server_wait(bg, 10000);
  EXPECT_FALSE(fw.timed_out) << fw.out << fw.err;
  expect_in_order(said,
                  {"Breakpoint 1, watchdog_timer ()", "Breakpoint 1, watchdog_timer ()",
                   "Program received signal SIGINT, Interrupt.", "main () at ", "#0  main () at ", "<main+",
                   "nop", "$1 = 1", "$2 = 1"},
                  "gdb's output");
}

}  // namespace
