// The program's own command line: corvane_main on arbitrary argument vectors,
// with the real option table, its validation and the usage listing.
//
// Input: the arguments separated by NUL bytes. The call works in an empty
// directory of its own and arguments with a '/' are dropped, so no name
// reaches a file: every line ends in the usage message (exit code 0) or in
// the firmware image that cannot be opened (exit code 2), never in a run.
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
#include "run/run.h"

namespace {

void reset_settings() {
  frequency = 4000000;
  for (char** p : {&hex_path, &init_path, &debug_path}) {
    std::free(*p);
    *p = nullptr;
  }
  help_flag = 0;
  step_mode = 0;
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
  copies_release(args, {hex_path, init_path, debug_path});
  leave_empty_dir();
  FUZZ_CHECK(err.empty());
  FUZZ_CHECK(out.rfind("This is Corvane v0.1\n", 0) == 0);
  if (code == 0) {
    FUZZ_CHECK(contains(out, "Usage: prog [options] <hexfile>\n"));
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
