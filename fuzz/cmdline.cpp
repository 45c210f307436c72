// The program's own command line: corvane_main on arbitrary argument vectors,
// with the real option table, its validation and the usage listing.
//
// Input: the arguments separated by NUL bytes. The call works in an empty
// directory of its own and arguments with a '/' are dropped, so no name
// reaches a file: every line ends in the usage message (exit code 0, or 64
// with -e) or in the firmware image that cannot be opened (exit code 2),
// never in a run (nor a gdb port opened, which comes after the image). A
// line with a device's settings (-m, --lfxt1, --xt2) may instead end in the
// list of devices or in its own message on standard error, with the same
// codes.
//
// A file name given twice keeps its first copy unreleased, as the parser
// documents; with every other argument a copy of the firmware path, nearly
// every line leaves such copies, and at tens of thousands of lines a second
// they would fill the memory. They are released after each line (see
// dropped_copies.h); anything else left behind is a leak that libFuzzer
// reports.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "fuzz/dropped_copies.h"
#include "fuzz/fuzz_util.h"

namespace {

// The settings that the option table fills, as they are at program start:
// every row's target, saved once and put back after each line.
struct Setting {
  int32_t kind;
  void* target;
  std::vector<uint8_t> initial;
};
std::vector<Setting> settings;

size_t target_size(const OptionSpec& row) {
  const auto elements = static_cast<size_t>(row.value > 0 ? row.value : 0);
  switch (row.kind) {
    case OPT_SET_INT:
    case OPT_CHOICE:
    case OPT_CHOICE_OPTIONAL:
    case OPT_INT_OPTIONAL: return sizeof(int);
    case OPT_INT_ARRAY: return elements * sizeof(int);
    case OPT_FLOAT_OPTIONAL: return sizeof(float);
    case OPT_FLOAT_ARRAY: return elements * sizeof(float);
    case OPT_STRING: return sizeof(char*);
    case OPT_STRING_LIST: return sizeof(char**);
    default: return 0;  // response files and aliases store nothing
  }
}

void save_settings() {
  for (const OptionSpec* row = option_table; row->kind != OPT_END; ++row) {
    const size_t n = target_size(*row);
    if (n == 0 || row->target == nullptr) continue;
    bool seen = false;
    for (const Setting& s : settings) seen = seen || s.target == row->target;
    if (seen) continue;
    const auto* bytes = static_cast<const uint8_t*>(row->target);
    settings.push_back({row->kind, row->target, std::vector<uint8_t>(bytes, bytes + n)});
  }
}

// The texts that the settings hold now: the parser's copies that are kept.
std::vector<const void*> held_texts() {
  std::vector<const void*> held;
  for (const Setting& s : settings) {
    if (s.kind == OPT_STRING) {
      held.push_back(*static_cast<char**>(s.target));
    } else if (s.kind == OPT_STRING_LIST) {
      char** list = *static_cast<char***>(s.target);
      held.push_back(list);
      for (char** p = list; p != nullptr && *p != nullptr; ++p) held.push_back(*p);
    }
  }
  return held;
}

void reset_settings() {
  for (Setting& s : settings) {
    if (s.kind == OPT_STRING) {
      std::free(*static_cast<char**>(s.target));
    } else if (s.kind == OPT_STRING_LIST) {
      char** list = *static_cast<char***>(s.target);
      for (char** p = list; p != nullptr && *p != nullptr; ++p) std::free(*p);
      std::free(list);
    }
    std::memcpy(s.target, s.initial.data(), s.initial.size());
  }
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The empty directory, and the one to return to (libFuzzer's paths may be
// relative).
int empty_dir = -1, home_dir = -1;

void enter_empty_dir() {
  if (fchdir(empty_dir) != 0) fuzz_fail("enter scratch directory", __FILE__, __LINE__);
}

void leave_empty_dir() {
  if (fchdir(home_dir) != 0) fuzz_fail("leave scratch directory", __FILE__, __LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz_scratch_dir() + "/cwd";
  if (mkdir(dir.c_str(), 0700) != 0) fuzz_fail("scratch directory", __FILE__, __LINE__);
  empty_dir = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  home_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (empty_dir < 0 || home_dir < 0) fuzz_fail("open directories", __FILE__, __LINE__);
  enter_empty_dir();
  save_settings();
  // One line before the hooks, so that whatever the library sets up once
  // for good is not taken for a dropped copy.
  char prog[] = "prog", f[] = "-f", freq[] = "1000", name[] = "missing.hex";
  char* argv[] = {prog, f, freq, name, nullptr};
  memcon_reset(false);
  corvane_main(4, argv);
  memcon_take_out();
  reset_settings();
  leave_empty_dir();
  copies_install_hooks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (memchr(data, '/', size) != nullptr) return -1;  // not kept in the corpus
  std::vector<std::string> args = {"prog"};
  if (size != 0) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (;;) {
      const size_t nul = all.find('\0', start);
      args.push_back(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
      if (nul == std::string::npos) break;
      start = nul + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  reset_settings();
  memcon_reset(false);
  enter_empty_dir();
  copies_record();
  const int code = corvane_main(static_cast<int>(args.size()), argv.data());
  const std::string out = memcon_take_out();
  const std::string err = memcon_take_err();
  copies_release(args, held_texts());
  leave_empty_dir();
  const bool device_line = mcu_name != nullptr || lfxt1_text != nullptr || xt2_text != nullptr;
  const bool usage_shown = contains(out, "Usage: prog [options] <hexfile>\n");
  FUZZ_CHECK(err.empty() || (device_line && !usage_shown));
  FUZZ_CHECK(out.rfind("This is Corvane v0.1\n", 0) == 0);
  if (code == 0 || code == 64) {  // the usage message; 64 when -e asks for it
    FUZZ_CHECK(usage_shown || (device_line && (!err.empty() || contains(out, "msp430f149\n"))));
  } else {
    FUZZ_CHECK(code == 2);
    // Only a line that names a firmware image and a usable frequency gets here.
    FUZZ_CHECK(hex_path != nullptr && frequency >= 1000 && frequency <= INT32_MAX);
    FUZZ_CHECK(contains(out, "Can't open file " + std::string(hex_path) + "!\n"));
    FUZZ_CHECK(contains(out, "Error while initializing MCU!\n"));
  }
  reset_settings();
  return 0;
}
