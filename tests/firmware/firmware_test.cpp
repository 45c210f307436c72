// Our MSP430 images, compiled by clang, run on the simulated chip: each must
// print exactly its text and halt through the start-up code's jump to 0
// without a diagnostic. The test images check themselves (runtime helpers,
// decimal addition, multiplier, flash); broken helpers must show as FAIL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "tests/firmware/image.h"

namespace {

constexpr uint64_t kStepLimit = 20000000;

std::string oks(const std::vector<const char*>& groups) {
  std::string text;
  for (const char* g : groups)
    text += std::string("ok ") + g + "\n";
  return text;
}

const std::vector<const char*> kArithGroups = {
    "mul16", "divu16", "remu16", "divi16", "remi16", "mul32",  "divu32", "remu32", "divi32",
    "remi32", "shl16", "shr16",  "sar16",  "shl32", "shr32",  "sar32",  "zero16", "zero32"};

struct ImageCase {
  const char* image;
  std::string text;  // serial output after the reset mark
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.image; }

class Image : public ::testing::TestWithParam<ImageCase> {};

TEST_P(Image, PrintsItsTextAndHalts) {
  const ImageCase& c = GetParam();
  ASSERT_TRUE(image_load(c.image));
  // Code starts right after the information flash.
  EXPECT_EQ(mem_word(0xFFFE), 0x1100);
  ImageRun run = image_run(kStepLimit);
  ASSERT_TRUE(run.halted) << "still running after " << run.steps << " steps:\n" << run.out;
  EXPECT_EQ(reg[PC], 0x0000);
  EXPECT_EQ(run.out, reset_mark() + c.text);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, Image,
    ::testing::Values(
        ImageCase{"hello", "Hello from the MSP430!\r\n"},
        ImageCase{"test_arith", oks(kArithGroups)},
        ImageCase{"test_machine", oks({"startup", "bytes", "mem", "recursion", "bcd", "hwmul",
                                       "mac", "flash"})}),
    [](const ::testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.image); });

// A fault planted in one helper: the first word at or after the symbol that
// matches (word & mask) == match is replaced.
struct Fault {
  const char* symbol;
  uint16_t mask, match, replacement;
  const char* group;  // the self-check that must report it
  const char* what;
};

constexpr uint16_t kRet = 0x4130;   // mov @sp+, pc
constexpr uint16_t kNop = 0x4303;   // mov #0, r3
constexpr uint16_t kJne = 0x2000;   // jne, any offset
constexpr uint16_t kJlo = 0x2800;   // jlo, any offset
constexpr uint16_t kAll = 0xFFFF;

void PrintTo(const Fault& f, std::ostream* os) { *os << f.symbol; }

class PlantedFault : public ::testing::TestWithParam<Fault> {};

TEST_P(PlantedFault, IsReportedByItsGroup) {
  const Fault& f = GetParam();
  SCOPED_TRACE(f.what);
  ASSERT_TRUE(image_load("test_arith"));
  uint16_t at = image_symbol("test_arith", f.symbol);
  ASSERT_NE(at, 0);
  uint16_t end = static_cast<uint16_t>(at + 64);
  while (at < end && (mem_word(at) & f.mask) != f.match)
    at = static_cast<uint16_t>(at + 2);
  ASSERT_LT(at, end) << "no word to replace in " << f.symbol;
  mem_set_word(at, f.replacement);

  ImageRun run = image_run(kStepLimit);
  ASSERT_TRUE(run.halted) << run.out;
  EXPECT_EQ(reg[PC], 0x0000);
  EXPECT_NE(run.out.find(std::string("FAIL ") + f.group + " "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(std::string("ok ") + f.group + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, PlantedFault,
    ::testing::Values(
        Fault{"__mspabi_mpyi", kAll, 0x4C0E, kRet, "mul16", "returns its first operand"},
        Fault{"__mspabi_mpyl", kAll, 0x6D0B, 0x5D0B, "mul32",
              "addc r13, r11 as add: the carry between the halves is lost"},
        Fault{"udiv16", 0xFC00, kJlo, kNop, "divu16",
              "jlo dropped: every round subtracts the divisor"},
        Fault{"udiv32", 0xFC00, kJne, kNop, "divu32",
              "jne dropped: a larger high word falls to the low-word compare"},
        Fault{"sdiv16", kAll, 0xE31B, kNop, "divi16",
              "xor #1, r11 dropped: a negative divisor keeps the quotient's sign"},
        Fault{"sdiv32", kAll, 0xE318, kNop, "divi32",
              "xor #1, r8 dropped: a negative divisor keeps the quotient's sign"},
        Fault{"__mspabi_remul", kAll, 0x4A0C, kNop, "remu32",
              "mov r10, r12 dropped: the remainder's low word is the quotient's"},
        Fault{"__mspabi_remli", kAll, 0xB328, kNop, "remi32",
              "bit #2, r8 dropped: the remainder never takes the dividend's sign"},
        Fault{"__mspabi_slli", kAll, 0xF03D, kRet, "shl16", "returns the value unshifted"},
        Fault{"__mspabi_sral", kAll, 0x110D, 0x100D, "sar32",
              "rra r13 as rrc: the carry comes in instead of the sign"},
        Fault{"__mspabi_srll", kAll, 0xC312, kNop, "shr32",
              "clrc dropped: a stale carry comes in from the top"}));

// The benchmark image: rounds of generator, CRC-16, insertion sort and
// recursion, worked out here the same way on the host.
std::string bench_round(uint16_t round) {
  auto next = [](uint16_t x) { return static_cast<uint16_t>(x * 25173u + 13849u); };
  uint16_t x = round;
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < 256; i++) {
    x = next(x);
    crc ^= static_cast<uint16_t>((x >> 8) << 8);
    for (int bit = 0; bit < 8; bit++)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  std::vector<uint16_t> words;
  for (int i = 0; i < 64; i++) {
    x = next(x);
    words.push_back(x);
  }
  std::sort(words.begin(), words.end());
  uint16_t fold = 0;
  for (uint16_t w : words)
    fold = static_cast<uint16_t>(fold * 31u + w);
  uint16_t a = 0, b = 1;
  for (int n = 16 + (round & 3); n > 0; n--) {
    uint16_t t = static_cast<uint16_t>(a + b);
    a = b;
    b = t;
  }
  char line[64];
  std::snprintf(line, sizeof line, "round %04X crc %04X sort %04X fib %04X\n", round, crc, fold,
                a);
  return line;
}

size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char ch : text)
    n += ch == '\n';
  return n;
}

TEST(Bench, RoundsMatchTheHostAndNeverHalt) {
  ASSERT_TRUE(image_load("bench_compute"));
  ImageRun run = image_run(kStepLimit, [](const std::string& out) { return count_lines(out) >= 5; });
  ASSERT_FALSE(run.halted) << run.out;
  ASSERT_GE(count_lines(run.out), 5u) << "after " << run.steps << " steps:\n" << run.out;
  std::string expected = reset_mark();
  for (uint16_t r = 1; r <= 5; r++)
    expected += bench_round(r);
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  EXPECT_EQ(run.err, "");
}

// Five benchmark rounds through cpu_run in the simulation loop's chunks, once
// with the translator at its usual heat and once with the block engine
// alone: output, registers, cycles and memory are the same, and the
// translator's run went through translated code (CALL and RET of the
// recursion among it). An x86-64 build with xbyak installed, a Windows one
// too, must have the translator.
struct EngineRounds {
  std::string out, err;
  std::vector<uint16_t> regs;
  uint64_t cycles = 0;
  std::vector<uint8_t> memory;
};

EngineRounds run_rounds(bool translator) {
  EngineRounds r;
  jit_off = translator ? 0 : 1;
  if (!image_load("bench_compute"))
    return r;
  cpu_code_changed();
  for (uint64_t steps = 0; steps < kStepLimit && count_lines(r.out) < 5;) {
    memory[U0TCTL] |= TXEPT;
    memory[IFG1] |= UTXIFG0;
    r.out += memcon_take_out();
    steps += cpu_run(1000, nullptr, 0);
  }
  r.out += memcon_take_out();
  r.err = memcon_take_err();
  r.regs.assign(reg, reg + 16);
  r.cycles = cycles;
  r.memory.assign(memory, memory + 0x10000);
  jit_off = 0;
  return r;
}

TEST(Bench, TranslatedRoundsEqualTheBlockEngines) {
#ifdef CORVANE_TRANSLATOR_EXPECTED
  ASSERT_TRUE(jit_available()) << "this x86-64 build lost its translator";
#endif
  if (!jit_available())
    GTEST_SKIP() << "this build has no translator";
  const EngineRounds blocks = run_rounds(false);
  const JitStats before = jit_stats;
  const EngineRounds translated = run_rounds(true);
  std::string expected = reset_mark();
  for (uint16_t r = 1; r <= 5; r++)
    expected += bench_round(r);
  EXPECT_EQ(blocks.out.substr(0, expected.size()), expected);
  EXPECT_EQ(translated.out, blocks.out);
  EXPECT_EQ(translated.err, "");
  EXPECT_EQ(translated.regs, blocks.regs);
  EXPECT_EQ(translated.cycles, blocks.cycles);
  EXPECT_TRUE(translated.memory == blocks.memory);
  EXPECT_EQ(jit_stats.refused, before.refused);
  EXPECT_GT(jit_stats.blocks, before.blocks + 20);
  // Translated code ran in chunk after chunk of the loop (1000 instructions each).
  EXPECT_GT(jit_stats.runs, before.runs + blocks.cycles / 4000);
}

// The whole program on the greeting: driver, loop and terminal together.
TEST(Driver, RunsTheGreetingToItsHalt) {
  memcon_reset(false);
  std::string path = image_path("hello");
  char prog[] = "corvane";
  std::vector<char> arg(path.begin(), path.end());
  arg.push_back('\0');
  char* argv[] = {prog, arg.data(), nullptr};
  EXPECT_EQ(corvane_main(2, argv), 0);
  std::string out = memcon_take_out();
  EXPECT_NE(out.find("{PC=1100}Running MCU simulation...\nHello from the MSP430!\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(memcon_take_err(), "PC out of bounds!\n");
}

}  // namespace
