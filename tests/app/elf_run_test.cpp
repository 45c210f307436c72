// The project's own firmware loaded from its ELF file runs as from its HEX
// file: the same output, diagnostics, cycles and exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/hexfile.h"
#include "tests/support/process.h"

namespace {

struct ElfRunRow {
  const char* name;
  std::vector<std::string> options;
  std::string input;
};

void PrintTo(const ElfRunRow& row, std::ostream* os) { *os << row.name; }

// The loader's two lines differ by design, and the wall-clock figures of the
// totals by chance.
std::string comparable(const std::string& out) {
  std::string s = std::regex_replace(out, std::regex("Loading (HEX|ELF): [^\n]*\n[^\n]* bytes loaded\\.\n"), "LOADED\n");
  return std::regex_replace(s, std::regex(" cycles in [0-9]+ ms \\([^)]*\\)"), " cycles");
}

std::string loaded_bytes(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex(", ([0-9]+) bytes loaded\\.\n")) ? m[1].str() : "none";
}

class ElfRun : public ::testing::TestWithParam<ElfRunRow> {};

TEST_P(ElfRun, RunsAsItsHexImage) {
  const ElfRunRow& row = GetParam();
  const std::string base = std::string(CORVANE_FIRMWARE_DIR) + "/" + row.name;
  ProcessResult runs[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {"corvane", "-e"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(base + (i == 0 ? ".hex" : ".elf"));
    runs[i] = run_process(CORVANE_BINARY, args, row.input, 60000);
    ASSERT_FALSE(runs[i].timed_out);
  }
  const ProcessResult& hex = runs[0];
  const ProcessResult& elf = runs[1];
  EXPECT_NE(elf.out.find("Loading ELF: " + base + ".elf\n"), std::string::npos) << elf.out;
  EXPECT_EQ(loaded_bytes(elf.out), loaded_bytes(hex.out));
  EXPECT_NE(hex.out.find("\nTotal: "), std::string::npos) << hex.out;
  EXPECT_EQ(comparable(elf.out), comparable(hex.out));
  EXPECT_EQ(elf.err, hex.err);
  EXPECT_EQ(elf.exit_code, hex.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Binary, ElfRun,
    ::testing::Values(ElfRunRow{"hello", {}, ""},
                      ElfRunRow{"test_arith", {"-f", "2000000000"}, ""},
                      ElfRunRow{"test_machine", {"-f", "2000000000"}, ""},
                      ElfRunRow{"exit_code", {}, "42\r"},
                      ElfRunRow{"vt_scenes", {"-c", "2000000", "-f", "2000000000"}, ""},
                      ElfRunRow{"demo", {"-c", "3000000", "-f", "2000000000"}, ""},
                      ElfRunRow{"bench_compute", {"-c", "5000000", "-f", "2000000000"}, ""}),
    [](const ::testing::TestParamInfo<ElfRunRow>& p) { return std::string(p.param.name); });

// hello.elf with one header field changed.
std::string patched_hello(const std::string& name, size_t offset, uint8_t value) {
  std::ifstream in(std::string(CORVANE_FIRMWARE_DIR) + "/hello.elf", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(bytes.size(), offset);
  bytes[offset] = static_cast<char>(value);
  bytes[offset + 1] = 0;
  return temp_file(name, bytes);
}

TEST(ElfRunFails, AnotherMachineFailsLikeABadHexFile) {
  const std::string fw = patched_hello("arm.elf", 18, 40);
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", fw});
  EXPECT_EQ(r.out, "This is Corvane v0.1\nInitializing MCU\nLoading ELF: " + fw +
                       "\nBad ELF file: machine 40, not MSP430 (105)!\nError reading HEX file " + fw +
                       "!\nError while initializing MCU!\n");
  EXPECT_EQ(r.exit_code, 2);
}

// Nothing loaded: a warning names the accepted formats, and the run goes on
// from the erased reset vector until PC leaves the code area.
TEST(ElfRunFails, ImageWithoutBytesWarnsAndRuns) {
  const std::string no_segments = patched_hello("empty.elf", 44, 0);
  const std::string text = temp_file("notes.txt", "just some text\nno records\n");
  for (const std::string& fw : {no_segments, text}) {
    ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-e", fw});
    const std::string warning = "Warning: no byte of " + fw +
                                " was loaded; the firmware must be an Intel HEX file or an MSP430 "
                                "ELF executable.\n";
    EXPECT_EQ(r.err.substr(0, warning.size()), warning);
    EXPECT_NE(r.err.find("PC out of bounds!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("MSP simulation terminated.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{PC=FFFF}Running MCU simulation..."), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_code, 125);
  }
}

// A register-initialisation image may hold nothing: no warning for it.
TEST(ElfRunFails, EmptyRegisterImageGivesNoWarning) {
  const std::string regs = patched_hello("regs.elf", 44, 0);
  const std::string fw = std::string(CORVANE_FIRMWARE_DIR) + "/hello.elf";
  ProcessResult r = run_process(CORVANE_BINARY, {"corvane", "-e", "-i", regs, fw});
  EXPECT_EQ(r.err, "PC out of bounds!\n");
  EXPECT_NE(r.out.find("Loading ELF: " + regs + "\n0 program headers parsed, 0 bytes loaded.\n"), std::string::npos);
  EXPECT_EQ(r.exit_code, 0);
}

// An image from a pipe (a shell's process substitution) is read once, from
// its start, whichever the format.
TEST(ElfRunPipe, ImageFromAPipeRunsAsFromItsFile) {
  for (const char* ext : {".hex", ".elf"}) {
    const std::string fw = std::string(CORVANE_FIRMWARE_DIR) + "/hello" + ext;
    ProcessResult file = run_process(CORVANE_BINARY, {"corvane", "-e", fw});
    ProcessResult pipe = run_process("/bin/bash", {"bash", "-c", std::string(CORVANE_BINARY) + " -e <(cat '" + fw + "')"});
    EXPECT_NE(pipe.out.find("Hello from the MSP430!"), std::string::npos) << pipe.out;
    EXPECT_EQ(loaded_bytes(pipe.out), loaded_bytes(file.out));
    EXPECT_EQ(comparable(pipe.out), comparable(file.out));
    EXPECT_EQ(pipe.exit_code, 0);
  }
}

}  // namespace
