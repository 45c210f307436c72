// Matching, the scan, the reading of numbers and the kinds for constants,
// numbers, arrays and texts, on small tables of the tests' own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "options/options.h"
#include "tests/options/options_support.h"

namespace {

// ---- matching ---------------------------------------------------------------

struct MatchRow {
  const char* arg;
  const char* name;
  int expected;
};

class Match : public ::testing::TestWithParam<MatchRow> {};

TEST_P(Match, SelectsRow) {
  const MatchRow& row = GetParam();
  EXPECT_EQ(opt_match(row.arg, row.name), row.expected) << "arg '" << row.arg << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Options, Match,
    ::testing::Values(
        // A name ending in a letter needs a non-letter (or the end) after it.
        MatchRow{"-s", "-s", 1}, MatchRow{"-s5", "-s", 1}, MatchRow{"-s=1", "-s", 1},
        MatchRow{"-step", "-s", 0}, MatchRow{"-sZ", "-s", 0},
        // The characters on either side of the letter ranges are no letters.
        MatchRow{"-s@", "-s", 1}, MatchRow{"-s[", "-s", 1}, MatchRow{"-s`", "-s", 1},
        MatchRow{"-s{", "-s", 1},
        // Non-ASCII bytes are no letters either.
        MatchRow{"-s\xC3\xA9", "-s", 1},
        // Case-sensitive, no abbreviations.
        MatchRow{"-S", "-s", 0}, MatchRow{"--hel", "--help", 0}, MatchRow{"--help", "--help", 1},
        MatchRow{"--helpme", "--help", 0}, MatchRow{"--help2", "--help", 1}, MatchRow{"-", "-s", 0},
        MatchRow{"", "-s", 0},
        // A name ending in another character matches every continuation.
        MatchRow{"-?", "-?", 1}, MatchRow{"-?x", "-?", 1}, MatchRow{"-1x", "-1", 1},
        MatchRow{"-@file", "-@", 1},
        // Empty name matches all, null matches none.
        MatchRow{"anything", "", 1}, MatchRow{"", "", 1}, MatchRow{"-s", nullptr, 0}));

// ---- the scan over the kinds of constants, numbers, arrays and texts --------

int flag;
int ints[3];
int level;
float floats[2];
float ratio;
char* name;
char* positional;

const OptionSpec plain_table[] = {
    {OPT_SET_INT, "-s", nullptr, &flag, 7.9f, "set"},
    {OPT_INT_ARRAY, "-n", "<n,n,n>", ints, 3.0f, "ints"},
    {OPT_INT_OPTIONAL, "-l", "<level>", &level, 1.0f, "level"},
    {OPT_FLOAT_ARRAY, "-x", "<x,x>", floats, 2.0f, "floats"},
    {OPT_FLOAT_OPTIONAL, "-r", "<ratio>", &ratio, 0.25f, "ratio"},
    {OPT_STRING, "--name", "<text>", &name, 0.0f, "name"},
    {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
};

// The same rows with a catch-all for positional arguments.
const OptionSpec positional_table[] = {
    plain_table[0], plain_table[1], plain_table[2], plain_table[3], plain_table[4], plain_table[5],
    {OPT_STRING, "", "", &positional, 0.0f, nullptr},
    {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
};

constexpr int U = -1;        // an int the parse did not touch
constexpr float UF = -1.0f;  // a float the parse did not touch

struct ScanRow {
  const char* label;
  std::vector<const char*> args;
  bool with_positional;
  int result;
  int flag;
  std::vector<int> ints;
  int level;
  std::vector<float> floats;
  float ratio;
  const char* name;        // null: untouched
  const char* positional;  // null: untouched
};

class Scan : public ::testing::TestWithParam<ScanRow> {
 protected:
  void SetUp() override {
    flag = U;
    ints[0] = ints[1] = ints[2] = U;
    level = U;
    floats[0] = floats[1] = UF;
    ratio = UF;
    name = positional = nullptr;
  }
  void TearDown() override {
    free_text(name);
    free_text(positional);
  }
};

TEST_P(Scan, StoresTargets) {
  const ScanRow& row = GetParam();
  const OptionSpec* table = row.with_positional ? positional_table : plain_table;
  EXPECT_EQ(parse_args(row.args, table), row.result);
  EXPECT_EQ(flag, row.flag);
  EXPECT_EQ(std::vector<int>(ints, ints + 3), row.ints);
  EXPECT_EQ(level, row.level);
  EXPECT_FLOAT_EQ(floats[0], row.floats[0]);
  EXPECT_FLOAT_EQ(floats[1], row.floats[1]);
  EXPECT_FLOAT_EQ(ratio, row.ratio);
  if (row.name == nullptr) EXPECT_EQ(name, nullptr);
  else if (name == nullptr) ADD_FAILURE() << "name not stored";
  else EXPECT_STREQ(name, row.name);
  if (row.positional == nullptr) EXPECT_EQ(positional, nullptr);
  else if (positional == nullptr) ADD_FAILURE() << "positional not stored";
  else EXPECT_STREQ(positional, row.positional);
}

const std::vector<int> NO_INTS = {U, U, U};
const std::vector<float> NO_FLOATS = {UF, UF};

INSTANTIATE_TEST_SUITE_P(
    Options, Scan,
    ::testing::Values(
        ScanRow{"nothing", {}, false, 0, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        // Constants: truncated, attached text ignored, next argument kept.
        ScanRow{"set", {"-s"}, false, 0, 7, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"set_digit", {"-s1"}, false, 0, 7, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"set_sep", {"-s=x"}, false, 0, 7, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"set_word", {"-step"}, false, 1, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"set_word_caught", {"-step"}, true, 0, U, NO_INTS, U, NO_FLOATS, UF, nullptr, "-step"},
        ScanRow{"set_next_kept", {"-s", "f"}, true, 0, 7, NO_INTS, U, NO_FLOATS, UF, nullptr, "f"},
        // Optional int: default, attached forms, tentative consumption.
        ScanRow{"opt_alone", {"-l"}, false, 0, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_undo", {"-l", "file.hex"}, true, 0, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, "file.hex"},
        ScanRow{"opt_undo_fails", {"-l", "file.hex"}, false, 1, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_next", {"-l", "7"}, false, 0, U, NO_INTS, 7, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_dash", {"-l", "-5"}, false, 0, U, NO_INTS, -5, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_eq", {"-l=9"}, false, 0, U, NO_INTS, 9, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_colon", {"-l:9"}, false, 0, U, NO_INTS, 9, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_hash", {"-l#9"}, false, 0, U, NO_INTS, 9, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_direct", {"-l9"}, false, 0, U, NO_INTS, 9, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_attached_keeps_next", {"-l9", "f"}, true, 0, U, NO_INTS, 9, NO_FLOATS, UF, nullptr, "f"},
        ScanRow{"fopt_attached_keeps_next", {"-r2", "f"}, true, 0, U, NO_INTS, U, NO_FLOATS, 2.0f, nullptr, "f"},
        // Only one separator is dropped; the rejected attached text is dropped too.
        ScanRow{"opt_two_seps", {"-l==9", "f"}, true, 0, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, "f"},
        ScanRow{"opt_letter", {"-lx"}, false, 1, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_white", {"-l", " \t12abc"}, false, 0, U, NO_INTS, 12, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_plus", {"-l", "+8"}, false, 0, U, NO_INTS, 8, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_sign_only", {"-l", "+"}, true, 0, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, "+"},
        ScanRow{"opt_int_min", {"-l", "-2147483648"}, false, 0, U, NO_INTS, INT32_MIN, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"opt_int_max", {"-l", "2147483647"}, false, 0, U, NO_INTS, INT32_MAX, NO_FLOATS, UF, nullptr, nullptr},
        // A number that does not fit an int is no number: default, and undone.
        ScanRow{"opt_overflow", {"-l", "2147483648"}, true, 0, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, "2147483648"},
        ScanRow{"opt_underflow", {"-l", "-2147483649"}, true, 0, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, "-2147483649"},
        ScanRow{"opt_huge", {"-l", "99999999999999999999999"}, true, 0, U, NO_INTS, 1, NO_FLOATS, UF, nullptr, "99999999999999999999999"},
        ScanRow{"opt_later_wins", {"-l", "3", "-l4"}, false, 0, U, NO_INTS, 4, NO_FLOATS, UF, nullptr, nullptr},
        // Int arrays across and within arguments.
        ScanRow{"arr_split", {"-n", "1,2", "3"}, false, 0, U, {1, 2, 3}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_one", {"-n1,2,3"}, false, 0, U, {1, 2, 3}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_each", {"-n=1", "2", "3"}, false, 0, U, {1, 2, 3}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_dashes", {"-n", "1", "-2", "+3"}, false, 0, U, {1, -2, 3}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_trailing_comma", {"-n", "1,", "2", "3"}, false, 0, U, {1, 2, 3}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_extra_ignored", {"-n", "1,2,3,4", "f"}, true, 0, U, {1, 2, 3}, U, NO_FLOATS, UF, nullptr, "f"},
        ScanRow{"arr_junk_before_comma", {"-n", "1x,2y,3z"}, false, 0, U, {1, 2, 3}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_short", {"-n", "1,2"}, false, 1, U, {1, 2, U}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_empty", {"-n", ""}, false, 1, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_missing", {"-n"}, false, 1, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_bad_middle", {"-n", "1,x,3"}, false, 1, U, {1, U, U}, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"arr_overflow", {"-n", "1,4294967297,3"}, false, 1, U, {1, U, U}, U, NO_FLOATS, UF, nullptr, nullptr},
        // Float arrays and the percent rule.
        ScanRow{"farr_percent", {"-x", "50%,3"}, false, 0, U, NO_INTS, U, {0.5f, 3.0f}, UF, nullptr, nullptr},
        ScanRow{"farr_exp", {"-x", "1e2", "2.5E-1"}, false, 0, U, NO_INTS, U, {100.0f, 0.25f}, UF, nullptr, nullptr},
        ScanRow{"farr_points", {"-x.5,5."}, false, 0, U, NO_INTS, U, {0.5f, 5.0f}, UF, nullptr, nullptr},
        ScanRow{"farr_neg_percent", {"-x", "-25%", "+1"}, false, 0, U, NO_INTS, U, {-0.25f, 1.0f}, UF, nullptr, nullptr},
        ScanRow{"farr_lone_point", {"-x", "1,."}, false, 1, U, NO_INTS, U, {1.0f, UF}, UF, nullptr, nullptr},
        ScanRow{"farr_no_hex", {"-x", "0x10,1"}, false, 0, U, NO_INTS, U, {0.0f, 1.0f}, UF, nullptr, nullptr},
        ScanRow{"farr_no_words", {"-x", "inf,1"}, false, 1, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        // Optional floats.
        ScanRow{"fopt_alone", {"-r"}, false, 0, U, NO_INTS, U, NO_FLOATS, 0.25f, nullptr, nullptr},
        ScanRow{"fopt_percent", {"-r", "75%"}, false, 0, U, NO_INTS, U, NO_FLOATS, 0.75f, nullptr, nullptr},
        ScanRow{"fopt_attached", {"-r=1.5e1"}, false, 0, U, NO_INTS, U, NO_FLOATS, 15.0f, nullptr, nullptr},
        ScanRow{"fopt_negative", {"-r", "-1.5"}, false, 0, U, NO_INTS, U, NO_FLOATS, -1.5f, nullptr, nullptr},
        ScanRow{"fopt_bare_exp", {"-r", "2e"}, false, 0, U, NO_INTS, U, NO_FLOATS, 2.0f, nullptr, nullptr},
        ScanRow{"fopt_bare_exp_sign", {"-r", "2e+%"}, false, 0, U, NO_INTS, U, NO_FLOATS, 2.0f, nullptr, nullptr},
        ScanRow{"fopt_undo", {"-r", "abc"}, true, 0, U, NO_INTS, U, NO_FLOATS, 0.25f, nullptr, "abc"},
        // Texts: required argument, whatever it holds.
        ScanRow{"str_last", {"--name"}, false, 1, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"str_empty", {"--name", ""}, false, 0, U, NO_INTS, U, NO_FLOATS, UF, "", nullptr},
        ScanRow{"str_dash", {"--name", "-s"}, false, 0, U, NO_INTS, U, NO_FLOATS, UF, "-s", nullptr},
        ScanRow{"str_attached", {"--name=bob"}, false, 0, U, NO_INTS, U, NO_FLOATS, UF, "bob", nullptr},
        ScanRow{"str_sep_kept", {"--name==bob"}, false, 0, U, NO_INTS, U, NO_FLOATS, UF, "=bob", nullptr},
        ScanRow{"str_glued_letter", {"--namebob"}, false, 1, U, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr},
        ScanRow{"str_glued_digit", {"--name2"}, false, 0, U, NO_INTS, U, NO_FLOATS, UF, "2", nullptr},
        // A catch-all loses one leading separator.
        ScanRow{"pos_sep", {"=file"}, true, 0, U, NO_INTS, U, NO_FLOATS, UF, nullptr, "file"},
        ScanRow{"pos_two_seps", {"::file"}, true, 0, U, NO_INTS, U, NO_FLOATS, UF, nullptr, ":file"},
        // After a failure nothing more is examined; earlier stores stay.
        ScanRow{"stop_at_failure", {"-s", "-q", "-l", "3"}, false, 1, 7, NO_INTS, U, NO_FLOATS, UF, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ScanRow>& row_info) { return std::string(row_info.param.label); });

TEST(Options, StringIsHeapCopyAndEarlierValueStays) {
  static char fallback[] = "default";
  char* text = fallback;
  const OptionSpec table[] = {
      {OPT_STRING, "-t", "<t>", &text, 0.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  char first[] = "one";
  char second[] = "two";
  const char* argv[] = {"prog", "-t", first};
  ASSERT_EQ(opt_parse(3, argv, table, ""), 0);
  char* first_copy = text;
  ASSERT_NE(first_copy, nullptr);
  EXPECT_NE(first_copy, first);
  first[0] = 'X';
  EXPECT_STREQ(first_copy, "one");

  // A new value replaces the copy without releasing it.
  const char* again[] = {"prog", "-t", second};
  ASSERT_EQ(opt_parse(3, again, table, ""), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "two");
  EXPECT_STREQ(first_copy, "one");
  EXPECT_STREQ(fallback, "default");
  std::free(first_copy);
  free_text(text);
}

// ---- value as a constant and as a count -------------------------------------

struct ValueRow {
  float value;
  int expected;
};

class SetValue : public ::testing::TestWithParam<ValueRow> {};

TEST_P(SetValue, TruncatesAndClamps) {
  int target = 12345;
  const OptionSpec table[] = {
      {OPT_SET_INT, "-v", nullptr, &target, GetParam().value, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  ASSERT_EQ(parse_args({"-v"}, table), 0);
  EXPECT_EQ(target, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, SetValue,
    ::testing::Values(ValueRow{2.9f, 2}, ValueRow{-2.9f, -2}, ValueRow{0.5f, 0}, ValueRow{-0.5f, 0},
                      ValueRow{2147483520.0f, 2147483520}, ValueRow{3e9f, INT32_MAX},
                      ValueRow{-2147483648.0f, INT32_MIN}, ValueRow{-3e9f, INT32_MIN},
                      ValueRow{std::numeric_limits<float>::infinity(), INT32_MAX},
                      ValueRow{-std::numeric_limits<float>::infinity(), INT32_MIN},
                      ValueRow{std::numeric_limits<float>::quiet_NaN(), 0}));

struct CountRow {
  float count;
  int read;  // elements expected to be read from "1,2,3,4,5"
};

class ArrayCount : public ::testing::TestWithParam<CountRow> {};

TEST_P(ArrayCount, ReadsWhileIndexBelowCount) {
  int values[5] = {0, 0, 0, 0, 0};
  float fvalues[5] = {0, 0, 0, 0, 0};
  const OptionSpec table[] = {
      {OPT_INT_ARRAY, "-i", "<n>", values, GetParam().count, nullptr},
      {OPT_FLOAT_ARRAY, "-f", "<x>", fvalues, GetParam().count, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  ASSERT_EQ(parse_args({"-i1,2,3,4,5", "-f1,2,3,4,5"}, table), 0);
  for (int k = 0; k < 5; ++k) {
    int expected = k < GetParam().read ? k + 1 : 0;
    EXPECT_EQ(values[k], expected) << "element " << k;
    EXPECT_FLOAT_EQ(fvalues[k], static_cast<float>(expected)) << "element " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ArrayCount,
                         ::testing::Values(CountRow{1.0f, 1}, CountRow{2.5f, 3}, CountRow{3.0f, 3},
                                           CountRow{0.0f, 0}, CountRow{-1.0f, 0}, CountRow{0.1f, 1},
                                           CountRow{std::numeric_limits<float>::quiet_NaN(), 0}));

TEST(Options, ZeroCountArrayConsumesNothing) {
  int values[1] = {9};
  char* rest = nullptr;
  const OptionSpec table[] = {
      {OPT_INT_ARRAY, "-i", "<n>", values, 0.0f, nullptr},
      {OPT_STRING, "", "", &rest, 0.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  EXPECT_EQ(parse_args({"-i"}, table), 0);
  EXPECT_EQ(rest, nullptr);
  EXPECT_EQ(parse_args({"-i", "5"}, table), 0);
  EXPECT_EQ(values[0], 9);
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest, "5");
  free_text(rest);
}

// ---- separators ---------------------------------------------------------------

struct SeparatorRow {
  const char* separators;
  const char* arg;
  int expected;  // the level stored (default 1 when the attached text is rejected)
};

class Separators : public ::testing::TestWithParam<SeparatorRow> {};

TEST_P(Separators, DropOneListedCharacter) {
  int value = 0;
  const OptionSpec table[] = {
      {OPT_INT_OPTIONAL, "-l", "<n>", &value, 1.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  const char* argv[] = {"prog", GetParam().arg};
  ASSERT_EQ(opt_parse(2, argv, table, GetParam().separators), 0);
  EXPECT_EQ(value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Separators,
    ::testing::Values(SeparatorRow{":=#", "-l5", 5}, SeparatorRow{":=#", "-l#5", 5},
                      SeparatorRow{"", "-l=5", 1}, SeparatorRow{nullptr, "-l=5", 1},
                      SeparatorRow{":", "-l:5", 5}, SeparatorRow{":", "-l=5", 1},
                      // The separator is dropped before the number is read, so a
                      // minus listed as a separator loses the sign.
                      SeparatorRow{"-", "-l-5", 5}, SeparatorRow{"", "-l-5", -5}));

// ---- table structure ----------------------------------------------------------

TEST(Options, RowsOfUnknownKindArePassedOver) {
  int value = 0;
  int wrong = 0;
  const OptionSpec table[] = {
      {99, "-a", nullptr, &wrong, 5.0f, nullptr},
      {-1, "-a", nullptr, &wrong, 6.0f, nullptr},
      {OPT_SET_INT, "-a", nullptr, &value, 3.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  EXPECT_EQ(parse_args({"-a"}, table), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(wrong, 0);
}

TEST(Options, NothingAfterEndIsExamined) {
  int value = 0;
  const OptionSpec table[] = {
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
      {OPT_SET_INT, "-a", nullptr, &value, 3.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  EXPECT_EQ(parse_args({}, table), 0);
  EXPECT_EQ(parse_args({"-a"}, table), 1);
  EXPECT_EQ(value, 0);
}

TEST(Options, FirstMatchingRowWins) {
  int first = 0;
  int second = 0;
  const OptionSpec table[] = {
      {OPT_SET_INT, "-", nullptr, &first, 1.0f, nullptr},
      {OPT_SET_INT, "-b", nullptr, &second, 1.0f, nullptr},
      {OPT_SET_INT, nullptr, nullptr, &second, 2.0f, "listed only"},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  EXPECT_EQ(parse_args({"-b"}, table), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // The null-named row catches nothing.
  EXPECT_EQ(parse_args({"b"}, table), 1);
  EXPECT_EQ(second, 0);
}

TEST(Options, ArgumentVectorIsOnlyRead) {
  int values[2] = {0, 0};
  const OptionSpec table[] = {
      {OPT_INT_ARRAY, "-n", "<n>", values, 2.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  std::string a = "-n=1,", b = "2,3";
  const char* argv[] = {"prog", a.c_str(), b.c_str()};
  ASSERT_EQ(opt_parse(3, argv, table, ":=#"), 0);
  EXPECT_EQ(a, "-n=1,");
  EXPECT_EQ(b, "2,3");
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
}

}  // namespace
