// The trace and the cycle profile of the binary: the trace of a short
// program line by line, its last lines kept in a ring, the same results as
// a run without them, and the profile of firmware whose calls and cycles are
// known by construction (firmware/profile/calls.s), read back from the
// callgrind file, by callgrind_annotate too when it is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/hexfile.h"

namespace {

const std::string kDir = CORVANE_FIRMWARE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct TempFile {
  std::string path;
  TempFile() {
    char pattern[] = "/tmp/corvane-observe.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path = pattern;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

ProcessResult run(const std::vector<std::string>& options, const std::string& image) {
  std::vector<std::string> args = {"corvane"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(kDir + "/" + image);
  return run_process(CORVANE_BINARY, args, "", 30000);
}

// The start-up code, main's five calls and the return to address 0.
const std::vector<std::string> kCallsTrace = {
    "         0 1100  MOV.W #0x5A80,&0x0120      [0120]=6980",
    "         4 1106  MOV.W #0x1000,SP           SP=1000",
    "         6 110A  MOV.W #0x1164,R12          R12=1164",
    "         8 110E  MOV.W #0x0200,R13          R13=0200",
    "        10 1112  MOV.W #0x0200,R14          R14=0200",
    "        12 1116  CMP.W R14,R13              SR=0003",
    "        13 1118  JC 0x1124",
    "        15 1124  MOV.W #0x0200,R13",
    "        17 1128  MOV.W #0x0200,R14",
    "        19 112C  CMP.W R14,R13",
    "        20 112E  JC 0x1138",
    "        22 1138  CALL #0x113E               SP=0FFE [0FFE]=113C",
    "        25 113E  CALL #0x1160               SP=0FFC [0FFC]=1142",
    "        28 1160  ADD.W #cg:1,R4             SR=0000 R4=0001",
    "        29 1162  RET                        SP=0FFE",
    "        32 1142  CALL #0x1160               SP=0FFC [0FFC]=1146",
    "        35 1160  ADD.W #cg:1,R4             R4=0002",
    "        36 1162  RET                        SP=0FFE",
    "        39 1146  CALL #0x1156               SP=0FFC [0FFC]=114A",
    "        42 1156  CALL #0x1160               SP=0FFA [0FFA]=115A",
    "        45 1160  ADD.W #cg:1,R4             R4=0003",
    "        46 1162  RET                        SP=0FFC",
    "        49 115A  CALL #0x1160               SP=0FFA [0FFA]=115E",
    "        52 1160  ADD.W #cg:1,R4             R4=0004",
    "        53 1162  RET                        SP=0FFC",
    "        56 115E  RET                        SP=0FFE",
    "        59 114A  CALL #0x1160               SP=0FFC [0FFC]=114E",
    "        62 1160  ADD.W #cg:1,R4             R4=0005",
    "        63 1162  RET                        SP=0FFE",
    "        66 114E  CALL #0x1156               SP=0FFC [0FFC]=1152",
    "        69 1156  CALL #0x1160               SP=0FFA [0FFA]=115A",
    "        72 1160  ADD.W #cg:1,R4             R4=0006",
    "        73 1162  RET                        SP=0FFC",
    "        76 115A  CALL #0x1160               SP=0FFA [0FFA]=115E",
    "        79 1160  ADD.W #cg:1,R4             R4=0007",
    "        80 1162  RET                        SP=0FFC",
    "        83 115E  RET                        SP=0FFE",
    "        86 1152  MOV.W #cg:0,R12            R12=0000",
    "        87 1154  RET                        SP=1000",
    "        90 113C  MOV.W #cg:0,PC",
};

TEST(Trace, OneLinePerInstruction) {
  TempFile trace;
  const ProcessResult r = run({"--trace", trace.path}, "profile_calls.elf");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> got = lines_of(file_text(trace.path));
  ASSERT_EQ(got.size(), kCallsTrace.size()) << file_text(trace.path);
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], kCallsTrace[k]) << "line " << k + 1;
  EXPECT_NE(r.out.find("Total: 92 cycles"), std::string::npos) << r.out;
}

// The ring keeps the last lines; the run ended by leaving memory.
TEST(Trace, LastLinesWhenTheRunEnds) {
  TempFile trace;
  const ProcessResult r = run({"--trace", trace.path, "--trace-last", "3"}, "profile_calls.elf");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("PC out of bounds!"), std::string::npos);
  const std::vector<std::string> want(kCallsTrace.end() - 3, kCallsTrace.end());
  EXPECT_EQ(lines_of(file_text(trace.path)), want);
  // More room than instructions: all of them.
  run({"--trace", trace.path, "--trace-last", "1000"}, "profile_calls.elf");
  EXPECT_EQ(lines_of(file_text(trace.path)), kCallsTrace);
}

// Device mode: an interrupt's entry is a line of its own, with the address
// it interrupted, the vector and its source, SP and SR as they became and
// the words pushed (PC, then SR); in the ring too.
TEST(Trace, InterruptEntriesInDeviceMode) {
  TempFile trace;
  const std::vector<std::string> options = {"-m", "msp430f149", "-c", "200000", "--trace", trace.path};
  std::vector<std::string> args = {"corvane"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(CORVANE_PROFILE_IRQ);
  ASSERT_FALSE(run_process(CORVANE_BINARY, args, "", 30000).timed_out);
  const std::vector<std::string> got = lines_of(file_text(trace.path));
  std::vector<std::string> entries;
  for (size_t k = 0; k + 1 < got.size(); ++k)
    if (got[k].find("  interrupt ") != std::string::npos) entries.push_back(got[k] + "\n" + got[k + 1]);
  ASSERT_EQ(entries.size(), 3u) << file_text(trace.path);
  EXPECT_EQ(entries[0],
            "        72 C010  interrupt FFF4 (Watchdog)  SP=09FC SR=0000 [09FE]=C010 [09FC]=000C\n"
            "        78 C01A  ADD.W #cg:1,R4             R4=0001");
  // The last seven lines begin with the last entry.
  args.insert(args.end() - 1, {"--trace-last", "7"});
  ASSERT_FALSE(run_process(CORVANE_BINARY, args, "", 30000).timed_out);
  const std::vector<std::string> ring = lines_of(file_text(trace.path));
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(ring, std::vector<std::string>(got.end() - 7, got.end()));
  EXPECT_NE(ring[0].find("  interrupt FFF4 (Watchdog)  SP=09FC"), std::string::npos) << file_text(trace.path);
}

// Observed runs give the results of any run.
TEST(Trace, ChangesNoResult) {
  TempFile trace, profile;
  const ProcessResult plain = run({"-c", "200000"}, "gdb_target.elf");
  const ProcessResult traced = run({"-c", "200000", "--trace", trace.path, "--profile", profile.path}, "gdb_target.elf");
  const std::regex wall(" in [0-9]+ ms \\([^)]*\\)");
  EXPECT_EQ(std::regex_replace(traced.out, wall, ""), std::regex_replace(plain.out, wall, ""));
  EXPECT_EQ(traced.err, plain.err);
}

TEST(Trace, BadOptions) {
  // --trace-last needs --trace and a count of 1 or more.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--trace-last", "5"}, {"--trace", "/tmp/x", "--trace-last", "0"},
        {"--trace", "/tmp/x", "--trace-last", "5x"}, {"--trace", "/tmp/x", "--trace-last", "99999999999"}}) {
    const ProcessResult r = run(options, "profile_calls.elf");
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << options[0];
    EXPECT_EQ(r.out.find("Running MCU simulation"), std::string::npos);
  }
  const ProcessResult r = run({"--trace", "/nonexistent/dir/trace.txt"}, "profile_calls.elf");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("Can't write the trace file /nonexistent/dir/trace.txt!"), std::string::npos) << r.err;
}

// The cost lines of fn in a callgrind file: from its fn= line to the next blank line.
std::string function_block(const std::string& text, const std::string& fn) {
  const size_t at = text.find("\nfn=" + fn + "\n");
  if (at == std::string::npos) return "";
  const size_t end = text.find("\n\n", at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

TEST(Profile, KnownCallsAndCycles) {
  TempFile profile;
  const ProcessResult r = run({"--profile", profile.path}, "profile_calls.elf");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string text = file_text(profile.path);
  EXPECT_EQ(text.rfind("# callgrind format\n", 0), 0u) << text;
  EXPECT_NE(text.find("events: Cycles Instructions\nsummary: 92 40\n"), std::string::npos) << text;
  // Exclusive costs (cycles, instructions) and the calls with their inclusive costs.
  EXPECT_EQ(function_block(text, "leaf"), "fn=leaf\n0 28 14\n");
  EXPECT_EQ(function_block(text, "twice"), "fn=twice\n0 18 6\ncfl=???\ncfn=leaf\ncalls=4 0\n0 16 8\n");
  EXPECT_EQ(function_block(text, "main"),
            "fn=main\n0 19 7\ncfl=???\ncfn=leaf\ncalls=3 0\n0 12 6\ncfl=???\ncfn=twice\ncalls=2 0\n0 34 14\n");
  EXPECT_NE(function_block(text, "_start").find("cfn=main\ncalls=1 0\n0 65 27\n"), std::string::npos) << text;
}

// Lines of C: the calls of scale come from the line of sum_primes that makes them.
TEST(Profile, LinesOfCFirmware) {
  TempFile profile;
  const ProcessResult r = run({"--profile", profile.path}, "gdb_target.elf");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string text = file_text(profile.path);
  const std::string sum = function_block(text, "sum_primes");
  EXPECT_NE(sum.find("cfn=scale\ncalls=6 11\n19 "), std::string::npos) << sum;
  const std::string scale = function_block(text, "scale");
  EXPECT_NE(scale.find("\n12 "), std::string::npos) << scale;  // int result = value * factor;
  EXPECT_NE(scale.find("cfn=__mspabi_mpyi\ncalls=6 "), std::string::npos) << scale;
  EXPECT_NE(text.find("fl=" + std::string(CORVANE_SOURCE_DIR) + "/firmware/gdb/gdb_target.c\nfn=scale\n"),
            std::string::npos)
      << text;
}

// Without symbols (a HEX image) the called addresses stand for functions.
TEST(Profile, AddressesWithoutSymbols) {
  TempFile profile;
  const ProcessResult r = run({"--profile", profile.path}, "profile_calls.hex");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string text = file_text(profile.path);
  EXPECT_EQ(function_block(text, "0x1160"), "fn=0x1160\n0 28 14\n") << text;
  EXPECT_NE(function_block(text, "0x113E").find("cfn=0x1156\ncalls=2 0\n0 34 14\n"), std::string::npos) << text;
}

TEST(Profile, ReadByCallgrindAnnotate) {
  const ProcessResult which = run_process("/bin/sh", {"sh", "-c", "command -v callgrind_annotate"});
  if (which.exit_code != 0) GTEST_SKIP() << "callgrind_annotate (valgrind) is not installed";
  TempFile profile;
  ASSERT_EQ(run({"--profile", profile.path}, "profile_calls.elf").exit_code, 0);
  const ProcessResult a = run_process("/bin/sh", {"sh", "-c", "callgrind_annotate --inclusive=yes " + profile.path});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  for (const char* line : {"92 (100.0%)  40 (100.0%)  PROGRAM TOTALS", "65 (70.65%)  27 (67.50%)  ???:main",
                           "34 (36.96%)  14 (35.00%)  ???:twice", "28 (30.43%)  14 (35.00%)  ???:leaf"})
    EXPECT_NE(a.out.find(line), std::string::npos) << line << "\n" << a.out;
}

}  // namespace

namespace {

// Device mode: the watchdog's interval interrupt is a call of its handler
// from the loop it interrupted, three times; counted by the engine and one
// instruction at a time alike, and the run is the same with them.
TEST(Profile, InterruptHandlersAreEntries) {
  const std::string image = CORVANE_PROFILE_IRQ;
  TempFile engine, stepped, trace;
  auto go = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {"corvane", "-m", "msp430f149", "-c", "200000"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    return run_process(CORVANE_BINARY, args, "", 30000);
  };
  const ProcessResult plain = go({});
  const ProcessResult counted = go({"--profile", engine.path});
  const ProcessResult each = go({"--profile", stepped.path, "--trace", trace.path});
  const std::regex wall(" in [0-9]+ ms \\([^)]*\\)");
  EXPECT_EQ(std::regex_replace(counted.out, wall, ""), std::regex_replace(plain.out, wall, ""));
  EXPECT_EQ(std::regex_replace(each.out, wall, ""), std::regex_replace(plain.out, wall, ""));
  const std::string text = file_text(engine.path);
  // inc r4 (1 cycle) and reti (5) per call; the entries' 6 cycles are the CPU's.
  EXPECT_EQ(function_block(text, "wdt_isr"), "fn=wdt_isr\n0 18 6\n") << text;
  EXPECT_NE(function_block(text, "wait").find("cfn=wdt_isr\ncalls=3 0\n0 18 6\n"), std::string::npos) << text;
  EXPECT_EQ(file_text(stepped.path), text);
}

// C firmware with ten Timer_A interrupts, each entered through corvane-cc's
// stub: of main, whose code ends with a line of an inline header (the
// intrinsics), the interrupts' calls still come from main's own file
// (callgrind_annotate would otherwise count the handler for a function of
// the header), and the handler is a call of the stub. Every engine counts
// the same.
TEST(Profile, InterruptsOfCFirmware) {
  const std::string image = kDir + "/stock_msp430f149_ta_blink_gcc.elf";
  if (access(image.c_str(), R_OK) != 0) GTEST_SKIP() << image << " is not built (Debian's msp430mcu is missing)";
  TempFile profile, blocks, stepped;
  auto go = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {"corvane", "-m", "msp430f149", "--fast", "--time", "2s"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    return run_process(CORVANE_BINARY, args, "", 30000);
  };
  const ProcessResult r = go({"--profile", profile.path});
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  ASSERT_FALSE(go({"--no-jit", "--profile", blocks.path}).timed_out);
  ASSERT_FALSE(go({"--trace", "/dev/null", "--profile", stepped.path}).timed_out);
  const std::string text = file_text(profile.path);
  EXPECT_EQ(file_text(blocks.path), text);
  EXPECT_EQ(file_text(stepped.path), text);
  EXPECT_NE(function_block(text, "__corvane_isr_12").find("cfn=timer_a0_isr\ncalls=10 "), std::string::npos)
      << text;
  const std::string main_block = function_block(text, "main");
  const size_t edge = main_block.find("cfn=__corvane_isr_12\ncalls=");
  ASSERT_NE(edge, std::string::npos) << text;
  const size_t header = main_block.find("fi=" + std::string(CORVANE_SOURCE_DIR) + "/firmware/device/include/");
  ASSERT_NE(header, std::string::npos) << main_block;  // the case at hand
  const size_t back = main_block.rfind("fi=", edge);
  EXPECT_EQ(main_block.substr(back, main_block.find('\n', back) - back),
            "fi=" + std::string(CORVANE_SOURCE_DIR) + "/firmware/stock/ta_blink_gcc.c")
      << main_block;
}

}  // namespace

namespace {

// Device mode: Timer_A's interrupts land in nested and recursive calls and
// between them; the translator, the block engine and the step count the
// same profile, and the run is the same with it. Of the HEX image the
// functions are named by their addresses (from the symbol list beside it).
class ProfileUnderInterrupts : public ::testing::TestWithParam<const char*> {
 protected:
  // name, or of a HEX image the address of the symbol name as "0x115A".
  std::string fn(const std::string& name) {
    if (std::string(GetParam()) != "hex") return name;
    std::istringstream sym(file_text(kDir + "/profile_timer.sym"));
    std::string addr, kind, symbol;
    while (sym >> addr >> kind >> symbol) {
      if (symbol != name) continue;
      std::string hex = addr.substr(addr.size() - 4);
      for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return "0x" + hex;
    }
    ADD_FAILURE() << "no symbol " << name;
    return name;
  }
};

TEST_P(ProfileUnderInterrupts, SameFromEachEngine) {
  const std::string image = kDir + "/profile_timer." + GetParam();
  TempFile translated, blocks, stepped, trace;
  auto go = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {"corvane", "-m", "msp430f149", "--fast"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    return run_process(CORVANE_BINARY, args, "", 30000);
  };
  const ProcessResult plain = go({});
  const ProcessResult jit = go({"--profile", translated.path});
  const ProcessResult engine = go({"--no-jit", "--profile", blocks.path});
  const ProcessResult each = go({"--profile", stepped.path, "--trace", trace.path});
  const std::regex wall(" in [0-9]+ ms \\([^)]*\\)");
  for (const ProcessResult* r : {&jit, &engine, &each})
    EXPECT_EQ(std::regex_replace(r->out, wall, ""), std::regex_replace(plain.out, wall, ""));
  const std::string text = file_text(translated.path);
  // 2000 interrupts, each a call of tick, which calls leaf once (ADD #3 and
  // RET: 5 cycles).
  EXPECT_NE(function_block(text, fn("isr_ccr0")).find("cfn=" + fn("tick") + "\ncalls=2000 0\n"), std::string::npos)
      << text;
  EXPECT_NE(function_block(text, fn("tick")).find("cfn=" + fn("leaf") + "\ncalls=2000 0\n0 10000 4000\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(file_text(blocks.path), text);
  EXPECT_EQ(file_text(stepped.path), text);
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileUnderInterrupts, ::testing::Values("elf", "hex"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
