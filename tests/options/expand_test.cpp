// Choices, lists of texts, response files and aliases, and the picking of
// one alternative out of a '/'-list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "options/options.h"
#include "tests/options/options_support.h"
#include "tests/support/hexfile.h"

namespace {

// ---- alternatives -----------------------------------------------------------

struct AlternativeRow {
  const char* list;
  int index;
  const char* expected;
};

class Alternative : public ::testing::TestWithParam<AlternativeRow> {};

TEST_P(Alternative, PicksIndexedName) {
  const AlternativeRow& row = GetParam();
  EXPECT_STREQ(opt_alternative(row.list, row.index), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Alternative,
    ::testing::Values(AlternativeRow{"low/mid/high", 0, "low"}, AlternativeRow{"low/mid/high", 1, "mid"},
                      AlternativeRow{"low/mid/high", 2, "high"}, AlternativeRow{"low/mid/high", 3, ""},
                      AlternativeRow{"low/mid/high", -1, ""}, AlternativeRow{"low/mid/high", 1000000, ""},
                      AlternativeRow{"a//b", 1, ""}, AlternativeRow{"a//b", 2, "b"},
                      AlternativeRow{"/x", 0, ""}, AlternativeRow{"x/", 1, ""}, AlternativeRow{"x/", 2, ""},
                      AlternativeRow{"solo", 0, "solo"}, AlternativeRow{"", 0, ""},
                      AlternativeRow{nullptr, 0, ""}));

TEST(Options, AlternativeOfLongListIsCutAt255) {
  std::string first(250, 'a');
  std::string list = first + "/bcdefghij/k";
  // 251 characters precede the second name; four more fit.
  EXPECT_STREQ(opt_alternative(list.c_str(), 1), "bcde");
  EXPECT_STREQ(opt_alternative(list.c_str(), 2), "");
  EXPECT_EQ(opt_alternative(list.c_str(), 0), first);

  std::string single(1000, 'z');
  EXPECT_EQ(std::strlen(opt_alternative(single.c_str(), 0)), 255u);
}

// ---- choices ----------------------------------------------------------------

int mode;
int bounded;
char* rest;

const OptionSpec choice_table[] = {
    {OPT_CHOICE, "-m", "low/mid/high", &mode, 3.0f, nullptr},
    {OPT_CHOICE_OPTIONAL, "-c", "low/mid/high", &mode, 3.0f, nullptr},
    {OPT_CHOICE, "-b", "a//b", &bounded, 3.7f, nullptr},
    {OPT_STRING, "", "", &rest, 0.0f, nullptr},
    {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
};

struct ChoiceRow {
  const char* label;
  std::vector<const char*> args;
  int result;
  int mode;
  int bounded;
  const char* rest;  // null: untouched
};

class Choice : public ::testing::TestWithParam<ChoiceRow> {
 protected:
  void SetUp() override {
    mode = bounded = -1;
    rest = nullptr;
  }
  void TearDown() override { free_text(rest); }
};

TEST_P(Choice, StoresIndex) {
  const ChoiceRow& row = GetParam();
  EXPECT_EQ(parse_args(row.args, choice_table), row.result);
  EXPECT_EQ(mode, row.mode);
  EXPECT_EQ(bounded, row.bounded);
  if (row.rest == nullptr) EXPECT_EQ(rest, nullptr);
  else if (rest == nullptr) ADD_FAILURE() << "rest not stored";
  else EXPECT_STREQ(rest, row.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Choice,
    ::testing::Values(
        ChoiceRow{"name", {"-m", "mid"}, 0, 1, -1, nullptr},
        ChoiceRow{"first", {"-m", "low"}, 0, 0, -1, nullptr},
        ChoiceRow{"last", {"-m:high"}, 0, 2, -1, nullptr},
        ChoiceRow{"number", {"-m", "2"}, 0, 2, -1, nullptr},
        ChoiceRow{"number_prefix", {"-m", "1x"}, 0, 1, -1, nullptr},
        ChoiceRow{"bound", {"-m", "3"}, 1, -1, -1, nullptr},
        ChoiceRow{"case", {"-m", "Mid"}, 1, -1, -1, nullptr},
        ChoiceRow{"prefix_of_name", {"-m", "mi"}, 1, -1, -1, nullptr},
        ChoiceRow{"longer_than_name", {"-m", "midd"}, 1, -1, -1, nullptr},
        ChoiceRow{"white_before_digit", {"-m", " 1"}, 1, -1, -1, nullptr},
        ChoiceRow{"sign_before_digit", {"-m", "+1"}, 1, -1, -1, nullptr},
        ChoiceRow{"huge_number", {"-m", "99999999999"}, 1, -1, -1, nullptr},
        ChoiceRow{"empty", {"-m", ""}, 1, -1, -1, nullptr},
        ChoiceRow{"missing", {"-m"}, 1, -1, -1, nullptr},
        // The bound is the truncated value; names after an empty one are out of reach.
        ChoiceRow{"trunc_bound_in", {"-b", "2"}, 0, -1, 2, nullptr},
        ChoiceRow{"trunc_bound_out", {"-b", "3"}, 1, -1, -1, nullptr},
        ChoiceRow{"before_gap", {"-b", "a"}, 0, -1, 0, nullptr},
        ChoiceRow{"after_gap", {"-b", "b"}, 1, -1, -1, nullptr},
        // Optional: a rejected next argument is parsed in its own right.
        ChoiceRow{"opt_undo", {"-c", "Mid"}, 0, 3, -1, "Mid"},
        ChoiceRow{"opt_alone", {"-c"}, 0, 3, -1, nullptr},
        ChoiceRow{"opt_name", {"-c", "mid"}, 0, 1, -1, nullptr},
        ChoiceRow{"opt_number", {"-c", "2"}, 0, 2, -1, nullptr},
        ChoiceRow{"opt_bound_undo", {"-c", "3"}, 0, 3, -1, "3"},
        ChoiceRow{"opt_attached_dropped", {"-c=Mid"}, 0, 3, -1, nullptr},
        ChoiceRow{"opt_attached_keeps_next", {"-c=mid", "x"}, 0, 1, -1, "x"},
        ChoiceRow{"opt_then_option", {"-c", "-m", "low"}, 0, 0, -1, nullptr}),
    [](const ::testing::TestParamInfo<ChoiceRow>& row_info) { return std::string(row_info.param.label); });

TEST(Options, ChoiceNamesBeyondAlternativeBufferStillMatchExactly) {
  // Names are compared on the list itself: a cut copy must neither hide the
  // last name nor let a prefix of it match.
  std::string list = std::string(250, 'a') + "/bcdefghij";
  int index = -1;
  const OptionSpec table[] = {
      {OPT_CHOICE, "-k", list.c_str(), &index, 0.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  EXPECT_EQ(parse_args({"-k", "bcde"}, table), 1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(parse_args({"-k", "bcdefghij"}, table), 0);
  EXPECT_EQ(index, 1);
}

// ---- lists of texts ---------------------------------------------------------

TEST(Options, StringListAppendsCopiesInOrder) {
  char** list = nullptr;
  const OptionSpec table[] = {
      {OPT_STRING_LIST, "-L", "<text>", &list, 0.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  std::string third = "three";
  const char* argv[] = {"prog", "-L", "one", "-L=two", "-L", third.c_str()};
  ASSERT_EQ(opt_parse(6, argv, table, ":=#"), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list_entries(list), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(list[3], nullptr);
  EXPECT_NE(list[2], third.c_str());

  // A second parse goes on appending; a missing argument fails and adds nothing.
  EXPECT_EQ(parse_args({"-L", "", "-L"}, table), 1);
  EXPECT_EQ(list_entries(list), (std::vector<std::string>{"one", "two", "three", ""}));
  free_list(list);
}

// ---- response files ---------------------------------------------------------

int set_flag;
int freq;
char* label;
char** words;

const OptionSpec file_table[] = {
    {OPT_SET_INT, "-s", nullptr, &set_flag, 1.0f, nullptr},
    {OPT_INT_ARRAY, "-f", "<hz>", &freq, 1.0f, nullptr},
    {OPT_STRING, "--label", "<text>", &label, 0.0f, nullptr},
    {OPT_RESPONSE_FILE, "-@", "<file>", nullptr, 0.0f, nullptr},
    {OPT_STRING_LIST, "", "", &words, 0.0f, nullptr},
    {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
};

class ResponseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    set_flag = 0;
    freq = -1;
    label = nullptr;
    words = nullptr;
  }
  void TearDown() override {
    free_text(label);
    free_list(words);
  }
  // Parses with the separators "" so that words reach the list unchanged.
  static int parse(const std::vector<const char*>& args) { return parse_args(args, file_table, ""); }
};

TEST_F(ResponseFile, LaterArgumentsOverrideWhatFileSet) {
  std::string path = temp_file("freq.rsp", "-f 8000000\n");
  EXPECT_EQ(parse({"-@", path.c_str(), "-f", "1000000"}), 0);
  EXPECT_EQ(freq, 1000000);
  EXPECT_EQ(parse({"-f", "1000000", "-@", path.c_str()}), 0);
  EXPECT_EQ(freq, 8000000);
}

TEST_F(ResponseFile, WordsAreRunsOfNonWhiteSpace) {
  std::string path = temp_file("white.rsp", "  one\ttwo\r\n\n three\v\ffour \"five six\"");
  ASSERT_EQ(parse({("-@" + path).c_str()}), 0);
  EXPECT_EQ(list_entries(words),
            (std::vector<std::string>{"one", "two", "three", "four", "\"five", "six\""}));
}

TEST_F(ResponseFile, CtrlZIsPartOfAWord) {
  std::string path = temp_file("ctrlz.rsp", "one\x1atwo three");
  ASSERT_EQ(parse({"-@", path.c_str()}), 0);
  EXPECT_EQ(list_entries(words), (std::vector<std::string>{"one\x1atwo", "three"}));
}

TEST_F(ResponseFile, EmptyFileStoresNothing) {
  std::string empty = temp_file("empty.rsp", "");
  std::string blank = temp_file("blank.rsp", " \n\t\n");
  EXPECT_EQ(parse({"-@", empty.c_str(), "-@", blank.c_str()}), 0);
  EXPECT_EQ(words, nullptr);
  EXPECT_EQ(freq, -1);
}

TEST_F(ResponseFile, UnusableNameFails) {
  std::string missing = temp_dir() + "/does-not-exist.rsp";
  std::string dir = temp_dir();
  const std::vector<std::vector<const char*>> cases = {
      {"-@", missing.c_str()}, {"-@", dir.c_str()}, {"-@", ""}, {"-@"}};
  for (const auto& args : cases) {
    EXPECT_EQ(parse(args), 1) << "name '" << (args.size() > 1 ? args[1] : "(none)") << "'";
  }
  EXPECT_EQ(words, nullptr);
}

TEST_F(ResponseFile, FailureInsideFileFailsOuterParse) {
  std::string bad = temp_file("bad.rsp", "-s -f");
  // The nested scan ends with the file: "-f" cannot take the outer argument.
  EXPECT_EQ(parse({"-@", bad.c_str(), "5", "after"}), 1);
  EXPECT_EQ(set_flag, 1);
  EXPECT_EQ(freq, -1);
  EXPECT_EQ(words, nullptr);
}

TEST_F(ResponseFile, StoredTextsOutliveTheFileWords) {
  std::string path = temp_file("label.rsp", "--label from-file tail");
  ASSERT_EQ(parse({"-@", path.c_str()}), 0);
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label, "from-file");
  EXPECT_EQ(list_entries(words), (std::vector<std::string>{"tail"}));
}

TEST_F(ResponseFile, LongWordIsReadWhole) {
  std::string long_word(100000, 'w');
  std::string path = temp_file("long.rsp", "--label " + long_word + " x");
  ASSERT_EQ(parse({"-@", path.c_str()}), 0);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::string(label), long_word);
  EXPECT_EQ(list_entries(words), (std::vector<std::string>{"x"}));
}

TEST_F(ResponseFile, BinaryFileIsJustWords) {
  // A NUL byte ends the text of its word; bytes above 0x7F are ordinary.
  std::string content = std::string("-s\0junk \xff\xfe\x01 ", 12) + std::string("\x80", 1);
  std::string path = temp_file("binary.rsp", content);
  ASSERT_EQ(parse({"-@", path.c_str()}), 0);
  EXPECT_EQ(set_flag, 1);
  EXPECT_EQ(list_entries(words), (std::vector<std::string>{"\xff\xfe\x01", "\x80"}));
}

TEST_F(ResponseFile, NamingItselfFailsWithoutEnd) {
  std::string path = temp_dir() + "/self.rsp";
  temp_file("self.rsp", "item -@ " + path);
  EXPECT_EQ(parse({"-@", path.c_str()}), 1);
  // Each level stored its word before going deeper.
  EXPECT_EQ(list_entries(words).size(), static_cast<size_t>(OPT_MAX_DEPTH));
}

TEST_F(ResponseFile, AliasAndFileExpandingIntoEachOtherFail) {
  std::string path = temp_file("loop.rsp", "item -back");
  std::string text = "-@ " + path;
  const OptionSpec table[] = {
      {OPT_ALIAS, "-back", nullptr, const_cast<char*>(text.c_str()), 0.0f, nullptr},
      file_table[3],
      file_table[4],
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  EXPECT_EQ(parse_args({"-back"}, table, ""), 1);
  // Files sit at the even levels, each storing its word first.
  EXPECT_EQ(list_entries(words).size(), static_cast<size_t>(OPT_MAX_DEPTH / 2));
}

// A chain of files, each naming the next, the last setting the flag.
class FileChain : public ResponseFile, public ::testing::WithParamInterface<int> {};

TEST_P(FileChain, NestsUpToTheLimit) {
  int levels = GetParam();
  std::string next;
  for (int i = levels; i >= 1; --i) {
    std::string body = i == levels ? "-s" : "-@ " + next;
    next = temp_file("chain" + std::to_string(levels) + "_" + std::to_string(i) + ".rsp", body);
  }
  EXPECT_EQ(parse({"-@", next.c_str()}), levels <= OPT_MAX_DEPTH ? 0 : 1);
  EXPECT_EQ(set_flag, levels <= OPT_MAX_DEPTH ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Options, FileChain, ::testing::Values(1, 2, OPT_MAX_DEPTH, OPT_MAX_DEPTH + 1));

// ---- aliases ----------------------------------------------------------------

int alias_level;
char** alias_words;

struct SplitRow {
  const char* label;
  const char* text;
  std::vector<std::string> words;
};

class AliasSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(AliasSplit, SeparatesAtSpacesAndQuotes) {
  alias_words = nullptr;
  const OptionSpec table[] = {
      {OPT_ALIAS, "-a", nullptr, const_cast<char*>(GetParam().text), 0.0f, nullptr},
      {OPT_STRING_LIST, "-w", "<word>", &alias_words, 0.0f, nullptr},
      {OPT_STRING_LIST, "", "", &alias_words, 0.0f, nullptr},
      {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
  };
  EXPECT_EQ(parse_args({"-a"}, table, ""), 0);
  EXPECT_EQ(list_entries(alias_words), GetParam().words);
  free_list(alias_words);
}

INSTANTIATE_TEST_SUITE_P(
    Options, AliasSplit,
    ::testing::Values(
        SplitRow{"plain", "one two", {"one", "two"}},
        SplitRow{"spaces", "   lead   trail   ", {"lead", "trail"}},
        SplitRow{"tab_is_ordinary", "tab\tin word", {"tab\tin", "word"}},
        SplitRow{"tab_starts_word", "a \tb\t", {"a", "\tb\t"}},
        SplitRow{"newline_is_ordinary", "a\nb", {"a\nb"}},
        SplitRow{"quoted_then_glued", "\"a b\"c", {"a b", "c"}},
        SplitRow{"quote_inside_word", "x\"y z", {"x\"y", "z"}},
        SplitRow{"quote_at_word_end", "end\"", {"end\""}},
        SplitRow{"two_quoted", "\"a\"\"b\"", {"a", "b"}},
        SplitRow{"unclosed", "\"unclosed rest  of it", {"unclosed rest  of it"}},
        SplitRow{"empty_pair", "-w \"\" x", {"", "x"}},
        SplitRow{"lone_quote", "-w \"", {""}},
        SplitRow{"empty", "", {}},
        SplitRow{"blank", "   ", {}}),
    [](const ::testing::TestParamInfo<SplitRow>& row_info) { return std::string(row_info.param.label); });

struct AliasRow {
  const char* label;
  std::vector<const char*> args;
  int result;
  int level;
  std::vector<std::string> words;
};

const char* const profile_texts[] = {"-l 1", "-l 9 tail", "-l 5 -p"};

const OptionSpec alias_table[] = {
    {OPT_ALIAS, "-fast", nullptr, const_cast<char*>("-l 3 fast-word"), 0.0f, nullptr},
    {OPT_ALIAS, "-none", nullptr, nullptr, 0.0f, nullptr},
    {OPT_ALIAS, "-loop", nullptr, const_cast<char*>("-loop"), 0.0f, nullptr},
    {OPT_ALIAS, "-ping", nullptr, const_cast<char*>("x -pong"), 0.0f, nullptr},
    {OPT_ALIAS, "-pong", nullptr, const_cast<char*>("-ping"), 0.0f, nullptr},
    {OPT_ALIAS_CHOICE, "-p", "slow/fast/bad", const_cast<const char**>(profile_texts), 3.0f, nullptr},
    {OPT_INT_OPTIONAL, "-l", "<n>", &alias_level, 0.0f, nullptr},
    {OPT_STRING_LIST, "", "", &alias_words, 0.0f, nullptr},
    {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr},
};

class Alias : public ::testing::TestWithParam<AliasRow> {
 protected:
  void SetUp() override {
    alias_level = -1;
    alias_words = nullptr;
  }
  void TearDown() override { free_list(alias_words); }
};

TEST_P(Alias, ExpandsInPlace) {
  const AliasRow& row = GetParam();
  EXPECT_EQ(parse_args(row.args, alias_table), row.result);
  EXPECT_EQ(alias_level, row.level);
  EXPECT_EQ(list_entries(alias_words), row.words);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Alias,
    ::testing::Values(
        AliasRow{"expands", {"-fast"}, 0, 3, {"fast-word"}},
        AliasRow{"attached_ignored", {"-fast=zz"}, 0, 3, {"fast-word"}},
        AliasRow{"next_not_consumed", {"-fast", "7"}, 0, 3, {"fast-word", "7"}},
        AliasRow{"later_overrides", {"-fast", "-l", "4"}, 0, 4, {"fast-word"}},
        AliasRow{"earlier_overridden", {"-l", "4", "-fast"}, 0, 3, {"fast-word"}},
        AliasRow{"null_text", {"-none", "w"}, 0, -1, {"w"}},
        AliasRow{"self", {"-loop"}, 1, -1, {}},
        AliasRow{"mutual", {"-ping"}, 1, -1, std::vector<std::string>(OPT_MAX_DEPTH / 2, "x")},
        AliasRow{"choice_name", {"-p", "fast"}, 0, 9, {"tail"}},
        AliasRow{"choice_first", {"-p=slow"}, 0, 1, {}},
        AliasRow{"choice_number", {"-p", "1"}, 0, 9, {"tail"}},
        AliasRow{"choice_bound", {"-p", "3"}, 1, -1, {}},
        AliasRow{"choice_case", {"-p", "Fast"}, 1, -1, {}},
        AliasRow{"choice_missing", {"-p"}, 1, -1, {}},
        AliasRow{"choice_nested_fails", {"-p", "bad", "after"}, 1, 5, {}}),
    [](const ::testing::TestParamInfo<AliasRow>& row_info) { return std::string(row_info.param.label); });

// A chain of aliases -a1 ... -aN, the last storing a level.
class AliasChain : public ::testing::TestWithParam<int> {};

TEST_P(AliasChain, NestsUpToTheLimit) {
  int levels = GetParam();
  std::vector<std::string> names, texts;
  // Names end in a letter so that "-a1z" cannot catch "-a10z".
  for (int i = 1; i <= levels; ++i) names.push_back("-a" + std::to_string(i) + "z");
  for (int i = 1; i <= levels; ++i) texts.push_back(i < levels ? names[i] : "-l 42");
  std::vector<OptionSpec> table;
  for (int i = 0; i < levels; ++i)
    table.push_back({OPT_ALIAS, names[i].c_str(), nullptr, const_cast<char*>(texts[i].c_str()), 0.0f, nullptr});
  table.push_back({OPT_INT_OPTIONAL, "-l", "<n>", &alias_level, 0.0f, nullptr});
  table.push_back({OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr});
  alias_level = -1;
  EXPECT_EQ(parse_args({"-a1z"}, table.data()), levels <= OPT_MAX_DEPTH ? 0 : 1);
  EXPECT_EQ(alias_level, levels <= OPT_MAX_DEPTH ? 42 : -1);
}

INSTANTIATE_TEST_SUITE_P(Options, AliasChain, ::testing::Values(1, OPT_MAX_DEPTH, OPT_MAX_DEPTH + 1));

}  // namespace
