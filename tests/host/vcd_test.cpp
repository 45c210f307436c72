// The VCD writer: the exact text of a scripted sequence of pin changes, only
// real changes written, the end time, and the file read back by gtkwave's
// vcd2fst and fst2vcd with the same signals and changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "console/memcon.h"
#include "host/vcd.h"
#include "tests/support/hexfile.h"
#ifdef CORVANE_VCD2FST
#include "tests/host/vcd_read.h"
#include "tests/support/process.h"
#endif

namespace {

// "P1.4" (built without operator+ on a literal, which GCC 12 warns about).
std::string pin_name(unsigned port, unsigned bit) {
  char s[16];
  std::snprintf(s, sizeof s, "P%u.%u", port, bit);
  return s;
}

constexpr SimTime NS = 1000;

// Two ports; P1.0 and P2.7 start high.
std::string scripted(const std::string& path) {
  EXPECT_EQ(vcd_open(path.c_str()), 0);
  const uint8_t levels[2] = {0x01, 0x80};
  vcd_begin("msp430f149", 2, levels, 0);
  vcd_change(1, 0, false, 125 * NS);
  vcd_change(1, 1, true, 125 * NS + 999);  // the same nanosecond
  vcd_change(1, 1, true, 200 * NS);        // no change: nothing written
  vcd_change(2, 7, false, 1500 * NS);
  vcd_change(1, 0, true, 1000 * NS);       // earlier than the last: counts as 1500
  vcd_change(3, 0, true, 1600 * NS);       // no such port in the trace
  vcd_change(1, 8, true, 1600 * NS);
  vcd_change(2, 3, true, 3000000 * NS);
  EXPECT_EQ(vcd_finish(10 * PS_PER_MS), 0);
  return file_text(path);
}

std::string expected_header() {
  std::string s = "$version Corvane $end\n$timescale 1ns $end\n$scope module msp430f149 $end\n";
  const char* ids = "abcdefghijklmnop";
  for (unsigned p = 1; p <= 2; ++p)
    for (unsigned b = 0; b < 8; ++b)
      s += std::string("$var wire 1 ") + ids[(p - 1) * 8 + b] + ' ' + pin_name(p, b) + " $end\n";
  return s + "$upscope $end\n$enddefinitions $end\n";
}

TEST(Vcd, ScriptedChangesGiveTheExactText) {
  memcon_reset(false);
  const std::string text = scripted(temp_dir() + "/scripted.vcd");
  EXPECT_EQ(text, expected_header() +
                      "#0\n$dumpvars\n1a\n0b\n0c\n0d\n0e\n0f\n0g\n0h\n0i\n0j\n0k\n0l\n0m\n0n\n0o\n1p\n$end\n"
                      "#125\n0a\n1b\n#1500\n0p\n1a\n#3000000\n1l\n#10000000\n");
  EXPECT_EQ(memcon_take_err(), "");
}

TEST(Vcd, SixPortsUseFortyEightCodes) {
  memcon_reset(false);
  const std::string path = temp_dir() + "/six.vcd";
  ASSERT_EQ(vcd_open(path.c_str()), 0);
  const uint8_t levels[6] = {};
  vcd_begin("dev", 6, levels, 5 * NS);
  vcd_change(6, 7, true, 6 * NS);
  ASSERT_EQ(vcd_finish(6 * NS), 0);  // no later end time: no second stamp
  const std::string text = file_text(path);
  EXPECT_NE(text.find("$var wire 1 z P4.1 $end\n$var wire 1 A P4.2 $end\n"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 V P6.7 $end\n$upscope"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 6), "#6\n1V\n") << text;
  EXPECT_NE(text.find("$enddefinitions $end\n#5\n$dumpvars\n0a\n"), std::string::npos);
}

// A long run with a pin that toggles: the writer's buffer passes its flush
// size many times, and every change arrives in order.
TEST(Vcd, LongRunKeepsEveryChange) {
  memcon_reset(false);
  const std::string path = temp_dir() + "/long.vcd";
  ASSERT_EQ(vcd_open(path.c_str()), 0);
  const uint8_t levels[1] = {0};
  vcd_begin("d", 1, levels, 0);
  for (unsigned k = 1; k <= 100000; ++k) vcd_change(1, 3, (k & 1) != 0, k * 500 * NS);
  ASSERT_EQ(vcd_finish(100001ull * 500 * NS), 0);
  const std::string text = file_text(path);
  size_t ones = 0, zeros = 0;
  for (size_t at = text.find("\n1d\n"); at != std::string::npos; at = text.find("\n1d\n", at + 1)) ++ones;
  for (size_t at = text.find("\n0d\n"); at != std::string::npos; at = text.find("\n0d\n", at + 1)) ++zeros;
  EXPECT_EQ(ones, 50000u);
  EXPECT_EQ(zeros, 50000u + 1);  // and the initial level
  EXPECT_NE(text.find("#49999500\n1d\n#50000000\n0d\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 10), "#50000500\n") << "the end time closes the file";
}

TEST(Vcd, UnwritablePathIsRefused) {
  memcon_reset(false);
  EXPECT_EQ(vcd_open((temp_dir() + "/no-such-folder/x.vcd").c_str()), 1);
  EXPECT_FALSE(vcd_active());
  EXPECT_NE(memcon_take_err().find("Can't write the VCD file "), std::string::npos);
  EXPECT_EQ(vcd_finish(0), 0);  // nothing open: nothing to do
}

#ifdef CORVANE_VCD2FST

TEST(Vcd, GtkwaveReadsTheSameChanges) {
  memcon_reset(false);
  const std::string vcd = temp_dir() + "/reader.vcd";
  const std::string fst = temp_dir() + "/reader.fst";
  const std::string ours = scripted(vcd);
  ProcessResult conv = run_process(CORVANE_VCD2FST, {"vcd2fst", vcd, fst});
  ASSERT_EQ(conv.exit_code, 0) << conv.err;
  EXPECT_EQ(conv.err, "");
  ProcessResult back = run_process(CORVANE_FST2VCD, {"fst2vcd", fst});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  const VcdChanges theirs = vcd_read(back.out);
  ASSERT_EQ(theirs.size(), 16u) << back.out;
  for (unsigned p = 1; p <= 2; ++p)
    for (unsigned b = 0; b < 8; ++b) EXPECT_EQ(theirs.count(pin_name(p, b)), 1u);
  EXPECT_EQ(vcd_folded(vcd_read(ours)), vcd_folded(theirs)) << back.out;
  EXPECT_NE(back.out.find("#10000000"), std::string::npos) << "the end time survives";
}

#endif

}  // namespace
