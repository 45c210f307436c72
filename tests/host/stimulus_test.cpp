// The pins file: the changes that good files give, the first bad line of a
// file named with its line number (and nothing kept from the file), and the
// stimulus applied in order at its times.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "host/stimulus.h"
#include "tests/support/hexfile.h"

namespace {

// "P1.4" (built without operator+ on a literal, which GCC 12 warns about).
std::string pin_name(unsigned port, unsigned bit) {
  char s[16];
  std::snprintf(s, sizeof s, "P%u.%u", port, bit);
  return s;
}

std::string show(const PinChange& c) {
  char s[96];
  if (c.analog) {
    std::snprintf(s, sizeof s, "%llups %s=%umV(%d) @%u", static_cast<unsigned long long>(c.when),
                  pin_name(c.port, c.bit).c_str(), static_cast<unsigned>(c.millivolts), c.level ? 1 : 0,
                  static_cast<unsigned>(c.line));
  } else {
    std::snprintf(s, sizeof s, "%llups %s=%d @%u", static_cast<unsigned long long>(c.when),
                  c.port == STIM_RST_PORT ? "RST" : pin_name(c.port, c.bit).c_str(), c.level ? 1 : 0,
                  static_cast<unsigned>(c.line));
  }
  return s;
}

std::vector<std::string> shown(const std::vector<PinChange>& v) {
  std::vector<std::string> out;
  for (const PinChange& c : v) out.push_back(show(c));
  return out;
}

struct GoodFile {
  const char* name;
  std::string text;
  std::vector<std::string> changes;
};

void PrintTo(const GoodFile& row, std::ostream* os) { *os << row.name; }

class PinsGood : public ::testing::TestWithParam<GoodFile> {};

TEST_P(PinsGood, GivesTheChanges) {
  memcon_reset(false);
  std::vector<PinChange> out;
  ASSERT_EQ(stim_parse("pins.txt", GetParam().text, 6, out), 0) << memcon_take_err();
  EXPECT_EQ(shown(out), GetParam().changes);
  EXPECT_EQ(memcon_take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Host, PinsGood,
    ::testing::Values(
        GoodFile{"empty", "", {}},
        GoodFile{"comments_and_blanks", "# a stimulus\n\n   \t\n# 10ms P1.0=1\n", {}},
        GoodFile{"one_line_no_newline", "0 P1.4=1", {"0ps P1.4=1 @1"}},
        GoodFile{"units",
                 "0 P1.0=1\n100ns P1.0=0\n250us P2.7=1\n10ms P6.0=1\n1.5s P6.7=0\n",
                 {"0ps P1.0=1 @1", "100000ps P1.0=0 @2", "250000000ps P2.7=1 @3", "10000000000ps P6.0=1 @4",
                  "1500000000000ps P6.7=0 @5"}},
        GoodFile{"crlf_tabs_trailing_comment",
                 "1ms\tP3.1=1   # press\r\n2ms p3.1=0\r\n",
                 {"1000000000ps P3.1=1 @1", "2000000000ps P3.1=0 @2"}},
        GoodFile{"voltages",
                 "0 P6.0=1.25V\n0 P6.1=800mV\n1us P6.2=0V\n1us P6.3=3.6v\n2us P6.4=1.4999V\n2us P6.5=1.5V\n"
                 "3us P6.6=0.0005V\n3us P6.7=2.5mV\n",
                 {"0ps P6.0=1250mV(0) @1", "0ps P6.1=800mV(0) @2", "1000000ps P6.2=0mV(0) @3",
                  "1000000ps P6.3=3600mV(1) @4", "2000000ps P6.4=1500mV(1) @5", "2000000ps P6.5=1500mV(1) @6",
                  "3000000ps P6.6=1mV(0) @7", "3000000ps P6.7=3mV(0) @8"}},
        GoodFile{"same_time_keeps_order_and_several_per_line",
                 "5ms P1.0=1 P1.1=1\n5ms P1.0=0\n",
                 {"5000000000ps P1.0=1 @1", "5000000000ps P1.1=1 @1", "5000000000ps P1.0=0 @2"}},
        GoodFile{"reset_pin", "0 RST=0\n1ms NMI=1\n", {"0ps RST=0 @1", "1000000000ps RST=1 @2"}}),
    [](const ::testing::TestParamInfo<GoodFile>& p) { return std::string(p.param.name); });

struct BadFile {
  const char* name;
  std::string text;
  std::string error;  // the whole message
};

void PrintTo(const BadFile& row, std::ostream* os) { *os << row.name; }

class PinsBad : public ::testing::TestWithParam<BadFile> {};

TEST_P(PinsBad, NamesFileAndLine) {
  memcon_reset(false);
  std::vector<PinChange> out = {PinChange{}};
  EXPECT_EQ(stim_parse("stim.pins", GetParam().text, 6, out), 1);
  EXPECT_EQ(out.size(), 1u) << "nothing of the file is kept";
  EXPECT_EQ(memcon_take_err(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Host, PinsBad,
    ::testing::Values(
        BadFile{"time_only", "# x\n10ms\n", "stim.pins:2: expected TIME PIN=VALUE, such as 10ms P1.4=1\n"},
        BadFile{"no_unit", "0 P1.0=1\n10 P1.0=0\n", "stim.pins:2: the time \"10\" needs a unit (s, ms, us or ns)\n"},
        BadFile{"bad_unit", "\n\n\n5 ms P1.0=0\n", "stim.pins:4: the time \"5\" needs a unit (s, ms, us or ns)\n"},
        BadFile{"pin_first", "P1.0=1 0\n", "stim.pins:1: the time \"P1.0=1\" is not a number with a unit (such as 10ms)\n"},
        BadFile{"backwards", "1ms P1.0=1\n2ms P1.0=0\n\n1.5ms P1.0=1\n",
                "stim.pins:4: the time \"1.5ms\" is earlier than that of line 2 (times never go back)\n"},
        BadFile{"no_equals", "1ms P1.0 1\n", "stim.pins:1: expected PIN=VALUE instead of \"P1.0\"\n"},
        BadFile{"space_around_equals", "1ms P1.0 = 1\n", "stim.pins:1: expected PIN=VALUE instead of \"P1.0\"\n"},
        BadFile{"port_7", "1ms P7.0=1\n", "stim.pins:1: unknown pin \"P7.0\" (P1.0 to P6.7, or RST)\n"},
        BadFile{"bit_8", "1ms P1.8=1\n", "stim.pins:1: unknown pin \"P1.8\" (P1.0 to P6.7, or RST)\n"},
        BadFile{"port_0", "1ms P0.1=1\n", "stim.pins:1: unknown pin \"P0.1\" (P1.0 to P6.7, or RST)\n"},
        BadFile{"empty_pin", "1ms =1\n", "stim.pins:1: unknown pin \"\" (P1.0 to P6.7, or RST)\n"},
        BadFile{"long_pin", "1ms P1.10=1\n", "stim.pins:1: unknown pin \"P1.10\" (P1.0 to P6.7, or RST)\n"},
        BadFile{"value_2", "1ms P1.0=2\n",
                "stim.pins:1: bad value \"2\" for P1.0 (0, 1, or a voltage from 0V to 3.6V such as 1.25V or 800mV)\n"},
        BadFile{"value_empty", "1ms P1.0=\n",
                "stim.pins:1: bad value \"\" for P1.0 (0, 1, or a voltage from 0V to 3.6V such as 1.25V or 800mV)\n"},
        BadFile{"over_3v6", "1ms P6.0=3.601V\n",
                "stim.pins:1: bad value \"3.601V\" for P6.0 (0, 1, or a voltage from 0V to 3.6V such as 1.25V or 800mV)\n"},
        BadFile{"negative", "1ms P6.0=-1V\n",
                "stim.pins:1: bad value \"-1V\" for P6.0 (0, 1, or a voltage from 0V to 3.6V such as 1.25V or 800mV)\n"},
        BadFile{"volt_no_number", "1ms P6.0=V\n",
                "stim.pins:1: bad value \"V\" for P6.0 (0, 1, or a voltage from 0V to 3.6V such as 1.25V or 800mV)\n"},
        BadFile{"huge_millivolts", "1ms P6.0=99999999999999999999mV\n",
                "stim.pins:1: bad value \"99999999999999999999mV\" for P6.0 (0, 1, or a voltage from 0V to 3.6V such "
                "as 1.25V or 800mV)\n"},
        BadFile{"second_of_two", "1ms P1.0=1 P1.1=x\n",
                "stim.pins:1: bad value \"x\" for P1.1 (0, 1, or a voltage from 0V to 3.6V such as 1.25V or 800mV)\n"},
        BadFile{"binary_bytes", std::string("1ms P1.0=1\n\x01\xff ms\n", 17),
                "stim.pins:2: the time \"\\x01\\xFF\" is not a number with a unit (such as 10ms)\n"},
        BadFile{"nul_byte", std::string("1ms P1.\0=1\n", 11),
                "stim.pins:1: unknown pin \"P1.\\x00\" (P1.0 to P6.7, or RST)\n"}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

// A device with fewer ports refuses the pins of the others.
TEST(Pins, PortsOfTheDevice) {
  memcon_reset(false);
  std::vector<PinChange> out;
  EXPECT_EQ(stim_parse("p", "0 P2.7=1\n1ms P3.0=1\n", 2, out), 1);
  EXPECT_EQ(memcon_take_err(), "p:2: unknown pin \"P3.0\" (P1.0 to P2.7, or RST)\n");
}

TEST(Pins, LoadNamesAMissingFile) {
  memcon_reset(false);
  const std::string path = temp_dir() + "/no-such.pins";
  EXPECT_EQ(stim_load(path.c_str(), 6), 1);
  EXPECT_EQ(memcon_take_err().rfind("Can't read the pins file " + path + ": ", 0), 0u);
  EXPECT_EQ(stim_load(temp_dir().c_str(), 6), 1);
  EXPECT_EQ(memcon_take_err(), "Can't read the pins file " + temp_dir() + ": it is a directory\n");
}

// The stimulus through a recording sink: every change due at a time, in the
// file's order, and the time of the next one.
std::vector<std::string> applied;

void rec_drive(unsigned port, unsigned bit, bool level) { applied.push_back(pin_name(port, bit) + (level ? "=1" : "=0")); }
void rec_mv(unsigned port, unsigned bit, uint32_t mv) {
  char s[32];
  std::snprintf(s, sizeof s, "%s=%umV", pin_name(port, bit).c_str(), static_cast<unsigned>(mv));
  applied.push_back(s);
}
void rec_rst(bool level) { applied.push_back(level ? "RST=1" : "RST=0"); }

TEST(Pins, AppliedInOrderAtTheirTimes) {
  memcon_reset(false);
  const std::string path = temp_file("apply.pins", "0 P1.0=1\n1us P1.0=0 P6.1=2.2V\n1us RST=0\n3us P1.0=1\n");
  ASSERT_EQ(stim_load(path.c_str(), 6), 0);
  applied.clear();
  const PinSink sink{rec_drive, rec_mv, rec_rst};
  EXPECT_EQ(stim_apply_due(0, sink), 1 * PS_PER_US);
  EXPECT_EQ(applied, std::vector<std::string>({"P1.0=1"}));
  EXPECT_EQ(stim_apply_due(PS_PER_US - 1, sink), 1 * PS_PER_US);
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_EQ(stim_apply_due(2 * PS_PER_US, sink), 3 * PS_PER_US);
  EXPECT_EQ(applied, std::vector<std::string>({"P1.0=1", "P1.0=0", "P6.1=2200mV", "RST=0"}));
  EXPECT_EQ(stim_apply_due(10 * PS_PER_US, sink), SIM_NEVER);
  EXPECT_EQ(applied.back(), "P1.0=1");
  EXPECT_EQ(applied.size(), 5u);
  // Without a sink for RST its changes pass unapplied.
  ASSERT_EQ(stim_load(path.c_str(), 6), 0);
  applied.clear();
  EXPECT_EQ(stim_apply_due(2 * PS_PER_US, PinSink{rec_drive, rec_mv, nullptr}), 3 * PS_PER_US);
  EXPECT_EQ(applied, std::vector<std::string>({"P1.0=1", "P1.0=0", "P6.1=2200mV"}));
}

}  // namespace
