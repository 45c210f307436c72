// Bad input at the command line, through the real binary under pipes: files
// that are missing, empty, directories, binary, huge or unreadable, as the
// firmware and as the register image; every -f form with unusable values;
// unknown and repeated options. Each ends with its own message and exit code,
// in bounded time and memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

// Well below the 100 MB of the huge file; under AddressSanitizer every
// process carries its shadow memory too.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif
#ifdef CORVANE_ASAN
constexpr long kMaxRssKb = 64 * 1024;
#else
constexpr long kMaxRssKb = 32 * 1024;
#endif
constexpr int kTimeoutMs = 60000;

const std::string kBanner = "This is Corvane v0.1\n";
const std::string kUsage =
    "Usage: corvane [options] <hexfile>\n"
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
    "--profile <file>\n\twrite the cycles per function and line (callgrind format)\n";

constexpr long kHugeLines = 1000000;  // of 100 bytes: 100 MB
constexpr long kBinaryLines = 300;

// The files of the table, made once for the whole suite.
struct Files {
  std::string dir, fw, missing, empty, directory, binary, record, huge, unreadable;
};
Files files;

std::string junk_lines(long lines, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (long i = 0; i < lines; ++i) {
    int len = 1 + static_cast<int>(rng() % 200);
    for (int k = 0; k < len; ++k) {
      char c = static_cast<char>(rng() % 256);
      if (c == '\n' || (k == 0 && c == ':')) c = 0;
      text += c;
    }
    text += '\n';
  }
  return text;
}

void write_huge(const std::string& path) {
  std::string line(99, 'j');
  line += '\n';
  std::string block;
  for (int i = 0; i < 10000; ++i) block += line;
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (long i = 0; i < kHugeLines / 10000; ++i) ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
  std::fclose(f);
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files.dir = temp_dir() + "/bad-input";
    mkdir(files.dir.c_str(), 0755);
    // Searchable by everyone, so that only the file's own mode can refuse it.
    chmod(temp_dir().c_str(), 0711);
    // Prints "Hi", then jumps to 0.
    files.fw = temp_file("bad-input/hi.hex",
                         hex_text({{0xF800, le_words({0x40F2, 0x0048, 0x0077, 0x40F2, 0x0069, 0x0077, 0x4300})},
                                   {0xFFFE, le_words({0xF800})}}));
    files.missing = files.dir + "/missing.hex";
    files.empty = temp_file("bad-input/empty.hex", "");
    files.directory = files.dir + "/a-directory.hex";
    mkdir(files.directory.c_str(), 0755);
    files.binary = temp_file("bad-input/binary.hex", junk_lines(kBinaryLines, 7));
    files.record = temp_file("bad-input/record.hex", ":" + junk_lines(3, 11));
    files.huge = files.dir + "/huge.hex";  // made only by the rows that use it
    files.unreadable = temp_file("bad-input/unreadable.hex", hex_text({}));
    chmod(files.unreadable.c_str(), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(files.dir, ec);
  }
};

// Placeholders in arguments and expected text.
std::string expand(std::string s) {
  const std::pair<std::string, const std::string*> names[] = {
      {"FW", &files.fw},         {"MISSING", &files.missing}, {"EMPTY", &files.empty},
      {"DIR", &files.directory}, {"BINARY", &files.binary},   {"RECORD", &files.record},
      {"HUGE", &files.huge},     {"UNREADABLE", &files.unreadable},
  };
  for (const auto& [key, value] : names)
    for (size_t at = s.find("<" + key + ">"); at != std::string::npos; at = s.find("<" + key + ">", at))
      s.replace(at, key.size() + 2, *value);
  return s;
}

struct Row {
  std::string name;
  std::vector<std::string> args;
  // Parts of standard output in order; "<USAGE>" alone means exactly the usage.
  std::vector<std::string> out;
  std::string err;  // how standard error ends
  int exit_code;
  bool needs_permissions;  // chmod 000 does not stop root
};

// Test listings show the row's name.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string kInitFailed = "Error while initializing MCU!\n";

std::string cant_open_fw(const std::string& p) {
  return "Initializing MCU\nCan't open file " + p + "!\nError reading HEX file " + p + "!\n" + kInitFailed;
}
std::string cant_open_init(const std::string& p) {
  return "Can't open file " + p + "!\nError reading registers initialization file " + p + "!\n" + kInitFailed;
}
std::string loaded(const std::string& p, long lines) {
  return "Loading HEX: " + p + "\n" + std::to_string(lines) + " lines parsed, 0 bytes loaded.\n";
}
const std::string kRunHi = "Running MCU simulation...\nHi";
const std::string kEnd = "MSP simulation terminated.\n";

std::vector<Row> file_rows() {
  return {
      // The firmware image.
      {"fw_missing", {"<MISSING>"}, {cant_open_fw("<MISSING>")}, "", 2, false},
      {"fw_directory", {"<DIR>"}, {cant_open_fw("<DIR>")}, "", 2, false},
      {"fw_unreadable", {"<UNREADABLE>"}, {cant_open_fw("<UNREADABLE>")}, "", 2, true},
      {"fw_empty", {"<EMPTY>"}, {loaded("<EMPTY>", 0), "{PC=FFFF}Running MCU simulation...\n", kEnd},
       "PC out of bounds!\n", 0, false},
      {"fw_binary", {"<BINARY>"}, {loaded("<BINARY>", kBinaryLines), "{PC=FFFF}", kEnd},
       "PC out of bounds!\n", 0, false},
      {"fw_binary_record", {"<RECORD>"},
       {"Loading HEX: <RECORD>\n[1] checksum error!\nError reading HEX file <RECORD>!\n" + kInitFailed}, "", 2,
       false},
      {"fw_huge", {"<HUGE>"}, {loaded("<HUGE>", kHugeLines), "{PC=FFFF}", kEnd}, "PC out of bounds!\n",
       0, false},
      // The register image, after a good firmware.
      {"init_missing", {"-i", "<MISSING>", "<FW>"}, {"{PC=F800}" + cant_open_init("<MISSING>")}, "", 2, false},
      {"init_directory", {"-i<DIR>", "<FW>"}, {"{PC=F800}" + cant_open_init("<DIR>")}, "", 2, false},
      {"init_unreadable", {"-i=<UNREADABLE>", "<FW>"}, {"{PC=F800}" + cant_open_init("<UNREADABLE>")}, "", 2,
       true},
      {"init_empty", {"-i", "<EMPTY>", "<FW>"}, {"{PC=F800}" + loaded("<EMPTY>", 0) + kRunHi, kEnd},
       "PC out of bounds!\n", 0, false},
      {"init_binary", {"-i", "<BINARY>", "<FW>"}, {"{PC=F800}" + loaded("<BINARY>", kBinaryLines) + kRunHi, kEnd},
       "PC out of bounds!\n", 0, false},
      {"init_binary_record", {"-i", "<RECORD>", "<FW>"},
       {"{PC=F800}Loading HEX: <RECORD>\n[1] checksum error!\nError reading registers initialization file "
        "<RECORD>!\n" + kInitFailed},
       "", 2, false},
      {"init_huge", {"-i:<HUGE>", "<FW>"}, {"{PC=F800}" + loaded("<HUGE>", kHugeLines) + kRunHi, kEnd},
       "PC out of bounds!\n", 0, false},
  };
}

// Every way of giving -f a value, with values that cannot be a clock.
std::vector<Row> frequency_rows() {
  const char* values[] = {"0", "999", "-5", "2147483648", "4294967296", "99999999999", "fast", "", " ", "1e6", "0x100000"};
  struct Form {
    const char* name;
    const char* text;  // before the value in the same argument; null: the next argument
  };
  const Form forms[] = {{"next", nullptr}, {"attached", ""}, {"eq", "="}, {"colon", ":"}, {"hash", "#"}};
  std::vector<Row> rows;
  for (const Form& form : forms) {
    for (const char* v : values) {
      // "-f" and a letter are one word that the option does not match.
      if (form.text != nullptr && *form.text == '\0' && std::isalpha(static_cast<unsigned char>(*v))) continue;
      std::vector<std::string> args = {"-f", v, "<FW>"};
      if (form.text != nullptr) args = {std::string("-f") + form.text + v, "<FW>"};
      std::string name = std::string("f_") + form.name + "_" + v;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      rows.push_back({name, args, {"<USAGE>"}, "", 0, false});
    }
  }
  rows.push_back({"f_attached_word_is_a_path", {"<FW>", "-ffast"}, {cant_open_fw("-ffast")}, "", 2, false});
  rows.push_back({"f_last_without_value", {"<FW>", "-f"}, {"<USAGE>"}, "", 0, false});
  return rows;
}

// A port for gdb that is no number from 1 to 65535 gets the usage, as -f does.
std::vector<Row> gdb_port_rows() {
  const char* values[] = {"0", "65536", "-1", "2000x", "x2000", "", " ", "+2000", "99999999999", "0x7d0", "20 00"};
  struct Form {
    const char* name;
    const char* option;
    const char* text;  // before the value in the same argument; null: the next argument
  };
  const Form forms[] = {{"g_next", "-g", nullptr}, {"g_eq", "-g", "="}, {"gdb_next", "--gdb", nullptr},
                        {"gdb_colon", "--gdb", ":"}};
  std::vector<Row> rows;
  for (const Form& form : forms) {
    for (const char* v : values) {
      std::vector<std::string> args = {form.option, v, "<FW>"};
      if (form.text != nullptr) args = {std::string(form.option) + form.text + v, "<FW>"};
      std::string name = std::string(form.name) + "_" + v;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      rows.push_back({name, args, {"<USAGE>"}, "", 0, false});
    }
  }
  rows.push_back({"g_last_without_value", {"<FW>", "-g"}, {"<USAGE>"}, "", 0, false});
  return rows;
}

std::vector<Row> option_rows() {
  return {
      // Unknown options are taken as the firmware path; the last one counts.
      {"unknown_short", {"-x"}, {cant_open_fw("-x")}, "", 2, false},
      {"unknown_long", {"<FW>", "--frequency=8000000"}, {cant_open_fw("--frequency=8000000")}, "", 2, false},
      {"unknown_dashes", {"<FW>", "--"}, {cant_open_fw("--")}, "", 2, false},
      {"unknown_dash", {"<FW>", "-"}, {cant_open_fw("-")}, "", 2, false},
      {"unknown_letters_after_s", {"<FW>", "-step"}, {cant_open_fw("-step")}, "", 2, false},
      {"unknown_then_firmware", {"-x", "<FW>"}, {kRunHi, kEnd}, "PC out of bounds!\n", 0, false},
      // Repeated options: the last value counts.
      {"repeated_frequency", {"-f", "1000", "-f8000000", "<FW>"}, {kRunHi, kEnd}, "PC out of bounds!\n", 0, false},
      {"repeated_frequency_bad_last", {"-f", "8000000", "-f", "999", "<FW>"}, {"<USAGE>"}, "", 0, false},
      {"repeated_init", {"-i", "<MISSING>", "-i", "<EMPTY>", "<FW>"}, {loaded("<EMPTY>", 0) + kRunHi, kEnd},
       "PC out of bounds!\n", 0, false},
      {"repeated_init_bad_last", {"-i", "<EMPTY>", "-i", "<MISSING>", "<FW>"},
       {"{PC=F800}" + cant_open_init("<MISSING>")}, "", 2, false},
      {"repeated_firmware", {"<MISSING>", "<FW>"}, {kRunHi, kEnd}, "PC out of bounds!\n", 0, false},
      {"repeated_firmware_bad_last", {"<FW>", "<MISSING>"}, {cant_open_fw("<MISSING>")}, "", 2, false},
      {"repeated_debug", {"-d", "a", "-d=b", "<FW>"}, {kRunHi, kEnd}, "PC out of bounds!\n", 0, false},
      {"repeated_step", {"-s", "--step", "-s", "<FW>"}, {"Running MCU simulation...\n", kEnd}, "", 0, false},
      {"repeated_help", {"--help", "-?", "--help"}, {"<USAGE>"}, "", 0, false},
  };
}

const char* const kSetpriv = "/usr/bin/setpriv";

// Whether the binary starts as user nobody (setpriv present, every directory
// on the way searchable).
bool nobody_can_run() {
  if (access(kSetpriv, X_OK) != 0) return false;
  ProcessResult r = run_process(kSetpriv, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                           CORVANE_BINARY, "--help"});
  return r.exit_code == 0 && r.out.rfind(kBanner, 0) == 0;
}

class BadInputCases : public BadInput, public ::testing::WithParamInterface<Row> {};

TEST_P(BadInputCases, GivesItsMessageAndExitCode) {
  const Row& row = GetParam();
  std::string program = CORVANE_BINARY;
  std::vector<std::string> args = {"corvane"};
  if (row.needs_permissions && geteuid() == 0) {
    // Root reads files of mode 000: the row runs as nobody instead.
    if (!nobody_can_run()) GTEST_SKIP() << "running as root, and nobody cannot run " << CORVANE_BINARY;
    program = kSetpriv;
    args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", CORVANE_BINARY};
  }
  bool huge = false;
  for (const std::string& a : row.args) {
    huge = huge || a.find("<HUGE>") != std::string::npos;
    args.push_back(expand(a));
  }
  if (huge) write_huge(files.huge);
  if (HasFatalFailure()) return;
  ProcessResult r = run_process(program, args, "", kTimeoutMs);
  // The 100 MB file does not outlive its row.
  if (huge) std::remove(files.huge.c_str());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;

  ASSERT_EQ(r.out.compare(0, kBanner.size(), kBanner), 0) << r.out;
  if (row.out.size() == 1 && row.out[0] == "<USAGE>") {
    EXPECT_EQ(r.out, kBanner + kUsage);
  } else {
    size_t at = kBanner.size();
    for (const std::string& part : row.out) {
      const std::string want = expand(part);
      size_t found = r.out.find(want, at);
      ASSERT_NE(found, std::string::npos) << "missing, in order: " << want << "\nin:\n" << r.out;
      at = found + want.size();
    }
    // The last part closes the output: nothing follows a failure message.
    EXPECT_EQ(at, r.out.size()) << r.out;
  }
  EXPECT_TRUE(r.err.size() >= row.err.size() &&
              r.err.compare(r.err.size() - row.err.size(), row.err.size(), row.err) == 0)
      << r.err;
  if (row.err.empty()) {
    EXPECT_EQ(r.err, "");
  }

  rusage ru{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, kMaxRssKb) << "largest child so far, in KiB";
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, BadInputCases, ::testing::ValuesIn(file_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(Frequency, BadInputCases, ::testing::ValuesIn(frequency_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(Options, BadInputCases, ::testing::ValuesIn(option_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(GdbPort, BadInputCases, ::testing::ValuesIn(gdb_port_rows()), row_name);

}  // namespace
