// opt_parse on arbitrary argument vectors against a table with every kind,
// response files and aliases (some of them nesting into themselves).
//
// Input: one mode byte, then the arguments separated by NUL bytes; bytes
// after the first 0xFF are the content of a response file. In an argument,
// %1, %2, %s, %f, %d and %n stand for the paths of two fixed response files,
// one that names itself, the fuzzed one, a directory and a missing file.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/dropped_copies.h"
#include "fuzz/fuzz_util.h"
#include "options/options.h"

// An OPT_STRING given twice keeps the first copy unreleased, as the parser
// documents; such copies are released after each parse (dropped_copies.h),
// so any other block left behind is a leak.

namespace {

struct Targets {
  int set_int;
  int choice;
  int choice_opt;
  int ints[3];
  int int_opt;
  float floats[2];
  float float_opt;
  char* str;
  char** list;
  char** rest;
};

Targets t;
FuzzFile fuzzed_rsp;

std::string alias_fast, alias_quotes;
const char* alias_loop = "--loop";
std::string preset_text[3];
std::string file_texts[3];
// Texts that the parser may copy from: arguments, files and aliases.
std::vector<std::string> sources;
const char* preset[3];

constexpr int SENTINEL = -12345;

OptionSpec table_with_rest[20];
OptionSpec table_strict[20];

void build_tables() {
  const std::string dir = fuzz_scratch_dir();
  file_texts[0] = "-q -n 1,2 3\n-l first\t-c high @" + dir + "/two.rsp";
  file_texts[1] = "-x 50%,2e3 -o two --level c -v";
  file_texts[2] = "-l again @" + dir + "/self.rsp";
  fuzz_write_file("one.rsp", file_texts[0]);
  fuzz_write_file("two.rsp", file_texts[1]);
  fuzz_write_file("self.rsp", file_texts[2]);
  fuzzed_rsp = fuzz_open_file("fuzzed.rsp");
  alias_fast = "-q -n 7 -8 9 -o \"a b\"c -l \"\" -g";
  alias_quotes = "\"--preset one \"unclosed -l \"x";
  preset_text[0] = "-c mid --level";
  preset_text[1] = "@" + dir + "/one.rsp -v 5";
  preset_text[2] = "--preset 2";  // itself, until the depth limit
  for (int i = 0; i < 3; ++i) preset[i] = preset_text[i].c_str();

  const OptionSpec rows[] = {
      {OPT_SET_INT, "-q", nullptr, &t.set_int, 3.0f, "quiet"},
      {OPT_CHOICE, "-c", "low/mid/high", &t.choice, 3.0f, "choice"},
      {OPT_CHOICE_OPTIONAL, "--level", "a//b/c", &t.choice_opt, 4.0f, "optional choice"},
      {OPT_INT_ARRAY, "-n", "<a,b,c>", t.ints, 3.0f, "three ints"},
      {OPT_INT_OPTIONAL, "-v", nullptr, &t.int_opt, 1.0f, "optional int"},
      {OPT_FLOAT_ARRAY, "-x", "<x,y>", t.floats, 2.0f, "two floats"},
      {OPT_FLOAT_OPTIONAL, "-g", nullptr, &t.float_opt, 0.5f, "optional float"},
      {OPT_STRING, "-o", "<file>", &t.str, 0.0f, "string"},
      {OPT_STRING_LIST, "-l", "<item>", &t.list, 0.0f, "list"},
      {OPT_RESPONSE_FILE, "@", "<file>", nullptr, 0.0f, "response file"},
      {OPT_RESPONSE_FILE, "--rsp", "<file>", nullptr, 0.0f, "response file"},
      {OPT_ALIAS, "--fast", nullptr, const_cast<char*>(alias_fast.c_str()), 0.0f, "alias"},
      {OPT_ALIAS, "--quotes", nullptr, const_cast<char*>(alias_quotes.c_str()), 0.0f, "alias"},
      {OPT_ALIAS, "--loop", nullptr, const_cast<char*>(alias_loop), 0.0f, "alias of itself"},
      {OPT_ALIAS_CHOICE, "--preset", "one/two/three", preset, 3.0f, "alias choice"},
      {OPT_SET_INT, nullptr, nullptr, &t.set_int, 1.0f, nullptr},  // a name that matches nothing
  };
  constexpr size_t n = sizeof rows / sizeof rows[0];
  static_assert(n + 2 <= sizeof table_strict / sizeof table_strict[0]);
  for (size_t i = 0; i < n; ++i) table_with_rest[i] = table_strict[i] = rows[i];
  table_with_rest[n] = {OPT_STRING_LIST, "", "", &t.rest, 0.0f, nullptr};
  table_with_rest[n + 1] = {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr};
  table_strict[n] = {OPT_END, nullptr, nullptr, nullptr, 0.0f, nullptr};
}

void clear_targets() {
  t = Targets{SENTINEL, SENTINEL, SENTINEL, {SENTINEL, SENTINEL, SENTINEL}, SENTINEL,
              {-1.0f, -1.0f}, -1.0f, nullptr, nullptr, nullptr};
}

void free_list(char** list) {
  if (list == nullptr) return;
  for (char** p = list; *p != nullptr; ++p) std::free(*p);
  std::free(list);
}

std::vector<std::string> list_copy(char** list) {
  std::vector<std::string> v;
  if (list != nullptr)
    for (char** p = list; *p != nullptr; ++p) v.emplace_back(*p);
  return v;
}

// What one parse left in the targets, in a form that compares.
struct Outcome {
  int result;
  std::string scalars;
  std::string str;
  bool has_str;
  std::vector<std::string> list, rest;
  bool operator==(const Outcome&) const = default;
};

Outcome parse(const std::vector<const char*>& argv, const OptionSpec* table, const char* seps) {
  clear_targets();
  Outcome o{};
  copies_record();
  o.result = opt_parse(static_cast<int>(argv.size()) - 1, argv.data(), table, seps);
  copies_pause();
  FUZZ_CHECK(o.result == 0 || o.result == 1);
  FUZZ_CHECK(t.set_int == SENTINEL || t.set_int == 3);
  FUZZ_CHECK(t.choice == SENTINEL || (t.choice >= 0 && t.choice < 3));
  FUZZ_CHECK(t.choice_opt == SENTINEL || (t.choice_opt >= 0 && t.choice_opt <= 4));
  o.scalars.assign(reinterpret_cast<const char*>(&t), offsetof(Targets, str));
  o.has_str = t.str != nullptr;
  if (t.str != nullptr) o.str = t.str;
  o.list = list_copy(t.list);
  o.rest = list_copy(t.rest);
  std::free(t.str);
  free_list(t.list);
  free_list(t.rest);
  copies_release(sources, {});
  return o;
}

std::string substitute(std::string arg) {
  static const std::string dir = fuzz_scratch_dir();
  static const std::pair<std::string, std::string> names[] = {
      {"%1", dir + "/one.rsp"}, {"%2", dir + "/two.rsp"},    {"%s", dir + "/self.rsp"},
      {"%f", dir + "/fuzzed.rsp"}, {"%d", dir},              {"%n", dir + "/missing.rsp"},
  };
  for (const auto& [key, path] : names)
    for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key, at + path.size()))
      arg.replace(at, key.size(), path);
  return arg;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_tables();
  copies_install_hooks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t* end = data + size;
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data + 1, 0xFF, size - 1));
  const uint8_t* args_end = split != nullptr ? split : end;
  // Only an argument that names it reads the fuzzed response file.
  if (memmem(data + 1, static_cast<size_t>(args_end - data - 1), "%f", 2) != nullptr) {
    if (split != nullptr) fuzz_rewrite(fuzzed_rsp, split + 1, static_cast<size_t>(end - split - 1));
    else fuzz_rewrite(fuzzed_rsp, nullptr, 0);
  }

  std::vector<std::string> args = {"prog"};
  if (args_end > data + 1) {
    std::string all(reinterpret_cast<const char*>(data + 1), reinterpret_cast<const char*>(args_end));
    size_t start = 0;
    for (;;) {
      size_t nul = all.find('\0', start);
      args.push_back(substitute(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start)));
      if (nul == std::string::npos) break;
      start = nul + 1;
    }
  }
  sources.assign(args.begin(), args.end());
  sources.insert(sources.end(), std::begin(file_texts), std::end(file_texts));
  sources.insert(sources.end(), std::begin(preset_text), std::end(preset_text));
  sources.insert(sources.end(), {alias_fast, alias_quotes, alias_loop});
  if (split != nullptr) sources.emplace_back(reinterpret_cast<const char*>(split + 1), reinterpret_cast<const char*>(end));
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  const OptionSpec* table = (mode & 1) ? table_with_rest : table_strict;
  const char* seps = (mode & 2) ? ":=#" : "";
  Outcome first = parse(argv, table, seps);
  // The parse keeps no state between calls: the same line gives the same result.
  Outcome again = parse(argv, table, seps);
  FUZZ_CHECK(first == again);
  const char* alt = opt_alternative(args.back().c_str(), mode >> 2);
  FUZZ_CHECK(std::strchr(alt, '/') == nullptr && std::strlen(alt) <= 255);
  return 0;
}
