// The option listing: layout of names, placeholders and help texts, and the
// current values that help texts show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "options/options.h"

namespace {

std::string listing(std::vector<OptionSpec> rows) {
  rows.push_back({OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr});
  memcon_reset(false);
  opt_print_help(rows.data());
  return memcon_take_out();
}

OptionSpec row(int32_t kind, const char* name, const char* arg, const char* help, void* target = nullptr) {
  return {kind, name, arg, target, 0.0f, help};
}

struct LayoutRow {
  const char* label;
  std::vector<OptionSpec> rows;
  const char* expected;
};

class Layout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(Layout, PrintsEntries) { EXPECT_EQ(listing(GetParam().rows), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Options, Layout,
    ::testing::Values(
        // Up to 7 characters of names share the help text's line.
        LayoutRow{"seven", {row(OPT_SET_INT, "-abcdef", nullptr, "help")}, "-abcdef\thelp\n"},
        LayoutRow{"eight", {row(OPT_SET_INT, "-abcdefg", nullptr, "help")}, "-abcdefg\n\thelp\n"},
        LayoutRow{"seven_with_arg", {row(OPT_STRING, "-o", "<fl>", "h")}, "-o <fl>\th\n"},
        LayoutRow{"eight_with_arg", {row(OPT_STRING, "-o", "<fil>", "h")}, "-o <fil>\n\th\n"},
        LayoutRow{"optional_brackets", {row(OPT_INT_OPTIONAL, "-l", "<n>", "h")}, "-l [<n>]\n\th\n"},
        LayoutRow{"no_placeholder_for_set", {row(OPT_SET_INT, "-s", "<ignored>", "h")}, "-s\th\n"},
        LayoutRow{"empty_placeholder", {row(OPT_STRING, "-o", "", "h")}, "-o\th\n"},
        LayoutRow{"null_placeholder", {row(OPT_STRING, "-o", nullptr, "h")}, "-o\th\n"},
        // Synonyms: empty help texts keep the line open.
        LayoutRow{"synonyms_long",
                  {row(OPT_INT_OPTIONAL, "-?", nullptr, ""), row(OPT_INT_OPTIONAL, "--help", nullptr, "print this help")},
                  "-?, --help\n\tprint this help\n"},
        LayoutRow{"synonyms_short", {row(OPT_SET_INT, "-a", nullptr, ""), row(OPT_SET_INT, "-b", nullptr, "x")},
                  "-a, -b\tx\n"},
        LayoutRow{"synonyms_with_args",
                  {row(OPT_STRING, "-o", "<f>", ""), row(OPT_STRING, "--out", "<f>", "file")},
                  "-o <f>, --out <f>\n\tfile\n"},
        // Rows without names.
        LayoutRow{"text_alone", {row(OPT_SET_INT, nullptr, "<x>", "just text")}, "just text\n"},
        LayoutRow{"empty_name_alone", {row(OPT_STRING, "", "<x>", "just text")}, "just text\n"},
        LayoutRow{"text_after_short", {row(OPT_SET_INT, "-a", nullptr, ""), row(OPT_SET_INT, nullptr, nullptr, "tail")},
                  "-a\ttail\n"},
        LayoutRow{"text_after_long",
                  {row(OPT_SET_INT, "--alphas", nullptr, ""), row(OPT_SET_INT, "", nullptr, "tail")},
                  "--alphas\n\ttail\n"},
        // A row without help is left out and does not count.
        LayoutRow{"null_help_skipped",
                  {row(OPT_SET_INT, "-a", nullptr, ""), row(OPT_STRING, "--zzzzzzzz", "<z>", nullptr),
                   row(OPT_SET_INT, "-b", nullptr, "h")},
                  "-a, -b\th\n"},
        LayoutRow{"only_null_help", {row(OPT_STRING, "", "", nullptr)}, ""},
        // Pending names at the end stay without a line break.
        LayoutRow{"ends_open", {row(OPT_SET_INT, "-a", nullptr, "x"), row(OPT_SET_INT, "-b", nullptr, ""),
                                row(OPT_SET_INT, "-c", nullptr, "")},
                  "-a\tx\n-b, -c"},
        LayoutRow{"empty_table", {}, ""},
        // Width is counted afresh after every help text.
        LayoutRow{"width_resets",
                  {row(OPT_SET_INT, "--long-name", nullptr, "one"), row(OPT_SET_INT, "-s", nullptr, "two")},
                  "--long-name\n\tone\n-s\ttwo\n"}),
    [](const ::testing::TestParamInfo<LayoutRow>& row_info) { return std::string(row_info.param.label); });

TEST(Options, ListingStopsAtEnd) {
  const OptionSpec table[] = {
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
      {OPT_SET_INT, "-a", nullptr, nullptr, 0.0f, "never"},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  memcon_reset(false);
  opt_print_help(table);
  EXPECT_EQ(memcon_take_out(), "");
}

// ---- the placeholder form of each kind ----------------------------------------

struct KindRow {
  int32_t kind;
  const char* expected;
};

class PlaceholderForm : public ::testing::TestWithParam<KindRow> {};

TEST_P(PlaceholderForm, FollowsKind) {
  EXPECT_EQ(listing({row(GetParam().kind, "-k", "A", "h")}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, PlaceholderForm,
    ::testing::Values(KindRow{OPT_SET_INT, "-k\th\n"}, KindRow{OPT_CHOICE, "-k A\th\n"},
                      KindRow{OPT_CHOICE_OPTIONAL, "-k [A]\th\n"}, KindRow{OPT_INT_ARRAY, "-k A\th\n"},
                      KindRow{OPT_INT_OPTIONAL, "-k [A]\th\n"}, KindRow{OPT_FLOAT_ARRAY, "-k A\th\n"},
                      KindRow{OPT_FLOAT_OPTIONAL, "-k [A]\th\n"}, KindRow{OPT_STRING, "-k A\th\n"},
                      KindRow{OPT_STRING_LIST, "-k A\th\n"}, KindRow{OPT_RESPONSE_FILE, "-k A\th\n"},
                      KindRow{OPT_ALIAS, "-k\th\n"}, KindRow{OPT_ALIAS_CHOICE, "-k A\th\n"},
                      KindRow{13, "-k\th\n"}, KindRow{-1, "-k\th\n"}));

// ---- values shown by the help texts -----------------------------------------

int mode_index;
int numbers[2];
int optional_number;
float fractions[2];
float optional_fraction;
char* text_value;
char* null_text;
const char* const alias_texts[] = {"-a", "-b"};

struct ValueRow {
  const char* label;
  OptionSpec row;
  int mode;  // stored in mode_index before listing
  const char* expected;
};

class HelpValue : public ::testing::TestWithParam<ValueRow> {};

TEST_P(HelpValue, ShowsCurrentValue) {
  numbers[0] = 42;
  numbers[1] = 7;
  optional_number = -3;
  fractions[0] = 0.5f;
  fractions[1] = 9.0f;
  optional_fraction = 1.25f;
  static char stored[] = "abc";
  text_value = stored;
  null_text = nullptr;
  mode_index = GetParam().mode;
  EXPECT_EQ(listing({GetParam().row}), GetParam().expected);
}

constexpr const char* MODES = "low/mid/high";

INSTANTIATE_TEST_SUITE_P(
    Options, HelpValue,
    ::testing::Values(
        ValueRow{"choice", row(OPT_CHOICE, "-m", MODES, "mode %s", &mode_index), 1, "-m low/mid/high\n\tmode mid\n"},
        ValueRow{"choice_last", row(OPT_CHOICE, "-m", MODES, "mode %s", &mode_index), 2,
                 "-m low/mid/high\n\tmode high\n"},
        ValueRow{"choice_outside", row(OPT_CHOICE, "-m", MODES, "[%s]", &mode_index), 3, "-m low/mid/high\n\t[]\n"},
        ValueRow{"choice_negative", row(OPT_CHOICE, "-m", MODES, "[%s]", &mode_index), -1, "-m low/mid/high\n\t[]\n"},
        ValueRow{"choice_optional", row(OPT_CHOICE_OPTIONAL, "-m", MODES, "<%s>", &mode_index), 0,
                 "-m [low/mid/high]\n\t<low>\n"},
        ValueRow{"int_array_first", row(OPT_INT_ARRAY, "-n", "<n>", "n=%d", numbers), 0, "-n <n>\tn=42\n"},
        ValueRow{"int_optional", row(OPT_INT_OPTIONAL, "-i", nullptr, "%+d", &optional_number), 0, "-i\t-3\n"},
        ValueRow{"float_array_first", row(OPT_FLOAT_ARRAY, "-x", nullptr, "%.2f", fractions), 0, "-x\t0.50\n"},
        ValueRow{"float_optional", row(OPT_FLOAT_OPTIONAL, "-r", nullptr, "%g%%", &optional_fraction), 0,
                 "-r\t1.25%\n"},
        ValueRow{"string", row(OPT_STRING, "-t", nullptr, "'%s'", &text_value), 0, "-t\t'abc'\n"},
        ValueRow{"string_null", row(OPT_STRING, "-t", nullptr, "'%s'", &null_text), 0, "-t\t''\n"},
        ValueRow{"alias", row(OPT_ALIAS, "-q", nullptr, "= %s", const_cast<char*>("-l 3 -s")), 0, "-q\t= -l 3 -s\n"},
        ValueRow{"percent_literal", row(OPT_SET_INT, "-s", nullptr, "100%% sure", &mode_index), 0, "-s\t100% sure\n"},
        ValueRow{"list_literal", row(OPT_STRING_LIST, "-L", nullptr, "a%%b", nullptr), 0, "-L\ta%b\n"},
        ValueRow{"alias_choice_literal", row(OPT_ALIAS_CHOICE, "-p", "a/b", "pick", const_cast<const char**>(alias_texts)),
                 0, "-p a/b\tpick\n"}),
    [](const ::testing::TestParamInfo<ValueRow>& row_info) { return std::string(row_info.param.label); });

TEST(Options, ListingShowsValuesInForceAndChangesNothing) {
  int level = 5;
  const OptionSpec table[] = {
      {OPT_INT_OPTIONAL, "-l", nullptr, &level, 1.0f, "level %d"},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  const char* argv[] = {"prog", "-l", "8"};
  memcon_reset(false);
  opt_print_help(table);
  ASSERT_EQ(opt_parse(3, argv, table, ""), 0);
  opt_print_help(table);
  EXPECT_EQ(memcon_take_out(), "-l\tlevel 5\n-l\tlevel 8\n");
  EXPECT_EQ(level, 8);
}

TEST(Options, ProgramListing) {
  memcon_reset(false);
  opt_print_help(option_table);
  EXPECT_EQ(memcon_take_out(),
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
            "--profile <file>\n\twrite the cycles per function and line (callgrind format)\n");
  EXPECT_EQ(memcon_take_err(), "");
}

}  // namespace
