// Images for real chips (corvane-cc -mmcu, sources in firmware/stock/) on the
// CPU alone, without a device model: __delay_cycles spins exactly its count,
// and the entry stubs of handlers that use the _on_exit intrinsics change the
// SR that the interrupt saved, each handler's own, nested too. Interrupts are
// taken by hand here as the chip takes them: PC and SR pushed, SR cleared but
// for SCG0, PC from the vector.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mcu/mcu.h"
#include "mcu/state.h"
#include "tests/firmware/image.h"

namespace {

// A return address outside the image: reaching it ends a call.
constexpr uint16_t kSentinel = 0xF000;
constexpr uint64_t kStepLimit = 2000000;

std::string image_name(const char* mcu, const char* source) {
  return std::string("stock_") + mcu + "_" + source;
}

// True when the image was built; otherwise the reason to skip.
bool built(const std::string& name, std::string* why) {
  if (FILE* f = std::fopen(image_path(name).c_str(), "r")) {
    std::fclose(f);
    return true;
  }
  *why = image_path(name) + " is not built (msp430mcu missing, or the device is not in chip/device.cpp)";
  return false;
}

uint16_t word_at(uint16_t addr) { return static_cast<uint16_t>(memory[addr] | memory[addr + 1] << 8); }

void take_interrupt(uint16_t vector) {
  push_word(reg[PC]);
  push_word(reg[SR]);
  reg[SR] &= SR_SCG0;
  reg[PC] = word_at(vector);
}

// Steps until PC is at the sentinel; false at the step limit.
bool run_to_sentinel() {
  for (uint64_t i = 0; i < kStepLimit; ++i) {
    if (reg[PC] == kSentinel)
      return true;
    cpu_step();
  }
  return false;
}

// Cycles of a call of FUNCTION from its first instruction to its return.
uint64_t call_cycles(const std::string& image, const std::string& function) {
  reg[SP] = 0x0A00;
  push_word(kSentinel);
  reg[PC] = image_symbol(image, function);
  uint64_t start = cycles;
  EXPECT_TRUE(run_to_sentinel()) << function << " did not return";
  return cycles - start;
}

struct DelayCase {
  const char* mcu;
  uint32_t n;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.mcu << " " << c.n; }

class DelayCycles : public ::testing::TestWithParam<DelayCase> {};

// delay_N is __delay_cycles(N) and a RET; delay_0 is the RET alone.
TEST_P(DelayCycles, SpinsExactlyItsCount) {
  const DelayCase& c = GetParam();
  std::string image = image_name(c.mcu, "intrinsics"), why;
  if (!built(image, &why))
    GTEST_SKIP() << why;
  ASSERT_TRUE(image_load(image));
  uint64_t ret = call_cycles(image, "delay_0");
  EXPECT_EQ(call_cycles(image, "delay_" + std::to_string(c.n)) - ret, c.n);
}

// Small counts (padding only), the first loops, loop counts that the constant
// generator loads in one cycle (2, 4, 0x10000) or not (9, 248), the high word
// in use.
INSTANTIATE_TEST_SUITE_P(Counts, DelayCycles,
                         ::testing::Values(DelayCase{"msp430f149", 1}, DelayCase{"msp430f149", 2},
                                           DelayCase{"msp430f149", 3}, DelayCase{"msp430f149", 11},
                                           DelayCase{"msp430f149", 12}, DelayCase{"msp430f149", 13},
                                           DelayCase{"msp430f149", 14}, DelayCase{"msp430f149", 15},
                                           DelayCase{"msp430f149", 16}, DelayCase{"msp430f149", 24},
                                           DelayCase{"msp430f149", 44}, DelayCase{"msp430f149", 1000},
                                           DelayCase{"msp430f149", 65535}, DelayCase{"msp430f149", 262152},
                                           DelayCase{"msp430f149", 262155}, DelayCase{"msp430f149", 300001},
                                           DelayCase{"msp430f1232", 13}, DelayCase{"msp430f169", 300001}));

class Intrinsics : public ::testing::TestWithParam<const char*> {};

// main checks every intrinsic's effect itself and returns the number of the
// first check that failed.
TEST_P(Intrinsics, HoldInMain) {
  std::string image = image_name(GetParam(), "intrinsics"), why;
  if (!built(image, &why))
    GTEST_SKIP() << why;
  ASSERT_TRUE(image_load(image));
  ImageRun run = image_run(kStepLimit);
  ASSERT_TRUE(run.halted) << "main did not return";
  EXPECT_EQ(reg[12], 0) << "check " << reg[12] << " failed";
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Devices, Intrinsics, ::testing::Values("msp430f149", "msp430f1232", "msp430f169"));

struct ExitCase {
  const char* mcu;
  uint16_t outer_vector;  // Timer_A CCR0
  uint16_t inner_vector;  // Timer_B CCR0
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.mcu; }

class OnExit : public ::testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    image_ = image_name(GetParam().mcu, "on_exit_nested");
    std::string why;
    if (!built(image_, &why))
      GTEST_SKIP() << why;
    ASSERT_TRUE(image_load(image_));
    // main asleep in LPM0 with interrupts on, its flags set.
    reg[SP] = 0x0A00;
    reg[PC] = kSentinel;
    reg[SR] = SR_GIE | SR_CPUOFF | SR_C | SR_N;
  }
  std::string image_;
};

// The outer handler's return leaves LPM0 (its SCG1 set was undone by the
// later clear) and keeps GIE and the flags; the inner handler's GIE clear and
// SCG0 set hit only the outer handler's SR; the stack is as before.
TEST_P(OnExit, NestedHandlersChangeTheirOwnReturnSR) {
  const ExitCase& c = GetParam();
  take_interrupt(c.outer_vector);
  bool nested = false;
  for (uint64_t i = 0; i < kStepLimit && reg[PC] != kSentinel; ++i) {
    if (!nested && (reg[SR] & SR_GIE)) {
      take_interrupt(c.inner_vector);
      nested = true;
    }
    cpu_step();
  }
  ASSERT_TRUE(nested) << "the outer handler never enabled interrupts";
  ASSERT_EQ(reg[PC], kSentinel) << "the outer handler did not return";
  EXPECT_EQ(reg[SR], SR_GIE | SR_C | SR_N);
  EXPECT_EQ(reg[SP], 0x0A00);
  EXPECT_EQ(word_at(image_symbol(image_, "inner_runs")), 1);
  uint16_t outer_sr = word_at(image_symbol(image_, "outer_sr"));
  EXPECT_EQ(outer_sr & (SR_GIE | SR_SCG0), SR_SCG0);
  // Each stub put back the words of the handler it interrupted.
  EXPECT_EQ(word_at(image_symbol(image_, "__corvane_sr_clear")), 0);
  EXPECT_EQ(word_at(image_symbol(image_, "__corvane_sr_set")), 0);
}

// An interrupt taken while the CPU runs (no low-power mode) returns to it
// running; a second one starts from clean words.
TEST_P(OnExit, EachInvocationStartsClean) {
  const ExitCase& c = GetParam();
  reg[SR] = SR_GIE;
  take_interrupt(c.inner_vector);
  ASSERT_TRUE(run_to_sentinel());
  EXPECT_EQ(reg[SR], SR_SCG0);  // the inner handler's own request: GIE off, SCG0 on
  reg[SR] = SR_GIE | SR_CPUOFF;
  take_interrupt(c.inner_vector);
  ASSERT_TRUE(run_to_sentinel());
  EXPECT_EQ(reg[SR], SR_CPUOFF | SR_SCG0);
  EXPECT_EQ(word_at(image_symbol(image_, "inner_runs")), 2);
}

// The stub's price in the cycles that Corvane counts (the README gives it):
// the same handler entered through its vector and taken straight (which
// drops the SR change, but runs the same instructions).
TEST_P(OnExit, TheStubCosts52Cycles) {
  const ExitCase& c = GetParam();
  reg[SR] = 0;
  take_interrupt(c.inner_vector);
  uint64_t start = cycles;
  ASSERT_TRUE(run_to_sentinel());
  uint64_t through_stub = cycles - start;
  reg[SR] = 0;
  push_word(reg[PC]);
  push_word(reg[SR]);
  reg[PC] = image_symbol(image_, "inner_isr");
  start = cycles;
  ASSERT_TRUE(run_to_sentinel());
  EXPECT_EQ(through_stub - (cycles - start), 52u);
}

INSTANTIATE_TEST_SUITE_P(Devices, OnExit,
                         ::testing::Values(ExitCase{"msp430f149", 0xFFEC, 0xFFFA},
                                           ExitCase{"msp430f169", 0xFFEC, 0xFFFA}));

class Wakeup : public ::testing::TestWithParam<ExitCase> {};

// mspgcc's wakeup: the handler says nothing, its return leaves LPM3 and keeps
// the rest of the SR.
TEST_P(Wakeup, ReturnLeavesTheLowPowerMode) {
  std::string image = image_name(GetParam().mcu, "wakeup_gcc"), why;
  if (!built(image, &why))
    GTEST_SKIP() << why;
  ASSERT_TRUE(image_load(image));
  reg[SP] = 0x0300;
  reg[PC] = kSentinel;
  reg[SR] = SR_GIE | SR_CPUOFF | SR_SCG0 | SR_SCG1 | SR_Z;
  take_interrupt(GetParam().outer_vector);
  ASSERT_TRUE(run_to_sentinel());
  EXPECT_EQ(reg[SR], SR_GIE | SR_Z);
  EXPECT_EQ(reg[SP], 0x0300);
}

// Timer_A CCR0's vector on each device.
INSTANTIATE_TEST_SUITE_P(Devices, Wakeup,
                         ::testing::Values(ExitCase{"msp430f149", 0xFFEC, 0}, ExitCase{"msp430f1232", 0xFFF2, 0},
                                           ExitCase{"msp430f169", 0xFFEC, 0}));

}  // namespace
