// Durations of --time and the pins file: units, fractions rounded to the
// picosecond, the plain zero, and the texts that are refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "host/duration.h"

namespace {

struct GoodRow {
  const char* text;
  SimTime ps;
};

void PrintTo(const GoodRow& row, std::ostream* os) { *os << '"' << row.text << '"'; }

class DurationGood : public ::testing::TestWithParam<GoodRow> {};

TEST_P(DurationGood, GivesPicoseconds) {
  const GoodRow& row = GetParam();
  SimTime ps = 12345;
  const char* why = nullptr;
  ASSERT_EQ(duration_parse(row.text, std::strlen(row.text), &ps, &why), 0) << why;
  EXPECT_EQ(ps, row.ps);
}

INSTANTIATE_TEST_SUITE_P(
    Host, DurationGood,
    ::testing::Values(GoodRow{"0", 0}, GoodRow{"000", 0}, GoodRow{"0.0", 0}, GoodRow{"0s", 0},
                      GoodRow{"1s", PS_PER_S}, GoodRow{"1.5s", 1500 * PS_PER_MS},
                      GoodRow{"10ms", 10 * PS_PER_MS}, GoodRow{"250us", 250 * PS_PER_US},
                      GoodRow{"100ns", 100000}, GoodRow{".5ms", 500 * PS_PER_US},
                      GoodRow{"2.s", 2 * PS_PER_S},
                      GoodRow{"0.001ns", 1}, GoodRow{"0.0015ns", 2}, GoodRow{"0.0014ns", 1},
                      GoodRow{"1.000000000001s", PS_PER_S + 1}, GoodRow{"0.3333333us", 333333},
                      GoodRow{"1000000s", 1000000 * PS_PER_S}, GoodRow{"999999.999999999999s", 1000000 * PS_PER_S - 1}));

struct BadRow {
  const char* text;
  const char* reason;  // a part of the reason given
};

void PrintTo(const BadRow& row, std::ostream* os) { *os << '"' << row.text << '"'; }

class DurationBad : public ::testing::TestWithParam<BadRow> {};

TEST_P(DurationBad, IsRefusedWithAReason) {
  const BadRow& row = GetParam();
  SimTime ps = 777;
  const char* why = nullptr;
  ASSERT_EQ(duration_parse(row.text, std::strlen(row.text), &ps, &why), 1);
  EXPECT_EQ(ps, 777u) << "nothing is stored";
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find(row.reason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Host, DurationBad,
    ::testing::Values(BadRow{"", "not a number"}, BadRow{"ms", "not a number"}, BadRow{".", "not a number"},
                      BadRow{"-1ms", "not a number"}, BadRow{"10", "needs a unit"}, BadRow{"0.5", "needs a unit"},
                      BadRow{"10 ms", "unknown unit"}, BadRow{"10MS", "unknown unit"}, BadRow{"10m", "unknown unit"},
                      BadRow{"10msx", "unknown unit"}, BadRow{"1.2.3s", "unknown unit"}, BadRow{"5min", "unknown unit"},
                      BadRow{"1000000.000000000001s", "too long"}, BadRow{"1000001s", "too long"},
                      BadRow{"99999999999999999999999999s", "too long"}, BadRow{"1000000001ms", "too long"}));

// The length counts, not a NUL: a word inside a longer line.
TEST(Duration, ReadsOnlyItsLength) {
  SimTime ps = 0;
  const char* why = nullptr;
  ASSERT_EQ(duration_parse("25usP1.0=1", 4, &ps, &why), 0);
  EXPECT_EQ(ps, 25 * PS_PER_US);
  EXPECT_EQ(duration_parse("25usP1.0=1", 5, &ps, &why), 1);
}

}  // namespace
