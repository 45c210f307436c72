// The step-mode prompt and the stop check on scripted keys, without running
// the CPU: the prompt only decides what the loop does next.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

// Runs debug_prompt() and debug_check_stop() on prepared state and checks what they leave behind:
// step_mode, the breakpoints flag bytes, start_tick and the console output. A test sets PC, memory
// and step_mode, queues its keys, makes one call and compares. Keys have to be queued before the
// call, because the prompt keeps reading until a key decides or the input ends. The prompt sets
// breakpoint flags, and the stop check later acts on them and clears temporary ones. NO_BREAKPOINT
// is negative because address 0 is a valid expected breakpoint.
constexpr int NO_BREAKPOINT = -1;

// Counts the flag bytes that are not zero.
long set_flag_bytes() {
  // Counts over the whole array, so a flag set at a wrong address is noticed as well as a missing
  // one.
  return std::count_if(std::begin(breakpoints), std::end(breakpoints), [](uint8_t f) { return f != 0; });
}

// One key script and the state it must leave. A result of 0 lets the run go on, 1 ends it;
// step_mode then tells whether the next instruction stops again.
struct PromptRow {
  const char* name;
  const char* keys;
  int result;
  int step_mode;
  const char* out;
  int breakpoint;  // address whose flag byte must be BP_STOP, or NO_BREAKPOINT
};

class Prompt : public RunTest, public ::testing::WithParamInterface<PromptRow> {};

// PC points at an instruction that is no CALL; the script ends the input,
// and a prompt still waiting then ends the run.
TEST_P(Prompt, ActsOnKeys) {
  const PromptRow& row = GetParam();
  reg[PC] = 0x8000;
  // 0x5315 is ADD #1,R5, a single word, so C has no call to step over and acts as a plain step.
  put_words(0x8000, {0x5315});
  step_mode = 1;
  memcon_push_text(row.keys);
  memcon_end_input();
  EXPECT_EQ(debug_prompt(), row.result);
  EXPECT_EQ(step_mode, row.step_mode);
  EXPECT_EQ(memcon_take_out(), row.out);
  if (row.breakpoint == NO_BREAKPOINT) {
    EXPECT_EQ(set_flag_bytes(), 0);
  } else {
    // One flag byte in total, and exactly BP_STOP in it: a breakpoint set by hand must not carry
    // the temporary bit.
    EXPECT_EQ(set_flag_bytes(), 1);
    EXPECT_EQ(breakpoints[row.breakpoint], BP_STOP);
  }
  EXPECT_EQ(rx_in, rx_out);  // keys at the prompt never reach the firmware
}

// The fourth hex digit completes an address by itself, so in "b8010 " the space is already a step.
// A shorter number needs Enter: in "B1f\r" that Enter is used up by the number, the input then
// ends and the result is 1. An empty number counts as address 0. Escape or the end of input drops
// a number without setting a flag.
INSTANTIATE_TEST_SUITE_P(
    Run, Prompt,
    ::testing::Values(
        PromptRow{"EnterSteps", "\r", 0, 1, "", NO_BREAKPOINT},
        PromptRow{"SpaceSteps", " x", 0, 1, "", NO_BREAKPOINT},
        PromptRow{"CtrlXEnds", "\x18\r", 1, 1, "", NO_BREAKPOINT},
        PromptRow{"GoLeavesStepMode", "G", 0, 0, "", NO_BREAKPOINT},
        PromptRow{"LowerCaseGo", "g", 0, 0, "", NO_BREAKPOINT},
        PromptRow{"StepOverPlainInstruction", "C", 0, 1, "", NO_BREAKPOINT},
        PromptRow{"LowerCaseStepOver", "c", 0, 1, "", NO_BREAKPOINT},
        PromptRow{"OtherKeysIgnored", "xAzq!\t\x02\x01\x1b", 1, 1, "", NO_BREAKPOINT},
        PromptRow{"IgnoredKeysThenEnter", "Qa\x7f\r", 0, 1, "", NO_BREAKPOINT},
        PromptRow{"EndOfInputEnds", "", 1, 1, "", NO_BREAKPOINT},
        PromptRow{"BreakEnabled", "B8010", 1, 1, "break at 8010 enabled\n", 0x8010},
        PromptRow{"LowerCaseBreak", "b8010 ", 0, 1, "break at 8010 enabled\n", 0x8010},
        PromptRow{"BreakToggledTwice", "B8010b8010\r", 0, 1,
                  "break at 8010 enabled\nbreak at 8010 disabled\n", NO_BREAKPOINT},
        PromptRow{"BreakShortNumber", "B1f\r", 1, 1, "break at 1F enabled\n", 0x001F},
        PromptRow{"BreakAtOnceEnter", "B\r\r", 0, 1, "break at  enabled\n", 0x0000},
        PromptRow{"BreakCancelled", "B\x1b ", 0, 1, "break at ", NO_BREAKPOINT},
        PromptRow{"BreakCancelledByEnd", "B80", 1, 1, "break at 80", NO_BREAKPOINT}),
    RowName());

// A release event is no key: the prompt sleeps its idle time and then finds
// the key behind it, although the script has ended.
TEST_F(RunTest, PromptSleepsWhileNoKeyIsPending) {
  step_mode = 1;
  InputEvent release{CON_KEY_EVENT, 0, 0x41, 'a', 0};
  memcon_push_event(release);
  memcon_push_char('\r');
  memcon_end_input();
  EXPECT_EQ(debug_prompt(), 0);
  // The total shows a single idle wait of 50 ms between the release event and the Enter key.
  EXPECT_EQ(memcon_slept_ms(), 50u);
  EXPECT_EQ(memcon_pending_input(), 0u);
}

// The expected start_tick is now minus cycles / cycles_per_ms, in 32-bit unsigned arithmetic. For
// the first row 12000 / 4000 = 3 ms, so 5000 becomes 4997.
struct GoRow {
  uint32_t now;
  uint64_t cycles;
  uint32_t cycles_per_ms;
  uint32_t start_tick;
};

class Go : public RunTest, public ::testing::WithParamInterface<GoRow> {};

TEST_P(Go, MovesStartTickToMatchSimulatedTime) {
  const GoRow& row = GetParam();
  memcon_advance(row.now);
  cycles = row.cycles;
  cycles_per_ms = row.cycles_per_ms;
  step_mode = 1;
  // No row expects 7, so a prompt that leaves start_tick alone fails in each of them.
  start_tick = 7;
  memcon_push_char('G');
  EXPECT_EQ(debug_prompt(), 0);
  EXPECT_EQ(step_mode, 0);
  EXPECT_EQ(start_tick, row.start_tick);
}

// With 11999 cycles the quotient is 2, not 3, which gives 4998. In the last row the cycle count is
// 20,000,000,000; cutting it to 32 bits before the division would give a wrong tick.
INSTANTIATE_TEST_SUITE_P(Run, Go,
                         ::testing::Values(GoRow{5000, 12000, 4000, 4997},
                                           GoRow{5000, 11999, 4000, 4998},  // division drops the rest
                                           GoRow{100, 0, 4000, 100},
                                           GoRow{10, 80000, 8000, 0},
                                           GoRow{0, 8000, 4000, 0xFFFFFFFE},  // wraps below zero
                                           // past 2^32 cycles the full count still counts
                                           GoRow{5000, 4000ull * 5000000, 4000, 5000u - 5000000u}));

// An instruction at pc with its extension words. The temporary breakpoint belongs at pc plus the
// instruction's length, where the called routine returns to.
struct StepOverRow {
  const char* name;
  uint16_t pc;
  std::vector<uint16_t> words;
  int temporary;  // where the temporary breakpoint lands, or NO_BREAKPOINT
};

class StepOver : public RunTest, public ::testing::WithParamInterface<StepOverRow> {};

TEST_P(StepOver, SetsTemporaryBreakpointAfterCall) {
  const StepOverRow& row = GetParam();
  reg[PC] = row.pc;
  put_words(row.pc, row.words);
  step_mode = 1;
  memcon_push_char('C');
  EXPECT_EQ(debug_prompt(), 0);
  // Without a breakpoint to run to, step mode has to stay on, or the program would run away from
  // the prompt.
  if (row.temporary == NO_BREAKPOINT) {
    EXPECT_EQ(step_mode, 1);
    EXPECT_EQ(set_flag_bytes(), 0);
  } else {
    EXPECT_EQ(step_mode, 0);
    EXPECT_EQ(set_flag_bytes(), 1);
    // Both bits are needed: the stop check ignores BP_TEMP alone, and BP_TEMP makes it clear the
    // flag byte once it has stopped there.
    EXPECT_EQ(breakpoints[row.temporary], BP_STOP | BP_TEMP);
  }
  EXPECT_EQ(memcon_take_out(), "");
}

// Immediate, absolute, indexed and symbolic operands take an extension word, so the call is 4
// bytes long; the others take 2. SR and R3 as constants have no extension word, even in indexed
// mode. At 0xFFFC a long call would end at 0x10000, beyond the last address, so no breakpoint is
// set rather than one at 0.
INSTANTIATE_TEST_SUITE_P(
    Run, StepOver,
    ::testing::Values(
        StepOverRow{"Immediate", 0x8000, {0x12B0, 0x9000}, 0x8004},
        StepOverRow{"Register", 0x8000, {0x1285}, 0x8002},
        StepOverRow{"IndirectIncrement", 0x8000, {0x12B5}, 0x8002},
        StepOverRow{"Indirect", 0x8000, {0x12A5}, 0x8002},
        StepOverRow{"Absolute", 0x8000, {0x1292, 0x1234}, 0x8004},
        StepOverRow{"Indexed", 0x8000, {0x1295, 0x0004}, 0x8004},
        StepOverRow{"Symbolic", 0x8000, {0x1290, 0x0010}, 0x8004},
        StepOverRow{"ConstantOfSr", 0x8000, {0x12A2}, 0x8002},
        StepOverRow{"ConstantOfR3InIndexedMode", 0x8000, {0x1293}, 0x8002},
        StepOverRow{"ByteFlagNotExamined", 0x8000, {0x12F0, 0x9000}, 0x8004},
        StepOverRow{"RetiIsNoCall", 0x8000, {0x1300}, NO_BREAKPOINT},
        StepOverRow{"PushIsNoCall", 0x8000, {0x1230, 0x9000}, NO_BREAKPOINT},
        StepOverRow{"RetIsNoCall", 0x8000, {0x4130}, NO_BREAKPOINT},
        StepOverRow{"ShortCallEndsAtTop", 0xFFFC, {0x1285}, 0xFFFE},
        StepOverRow{"LongCallPastTopSingleSteps", 0xFFFC, {0x12B0, 0x9000}, NO_BREAKPOINT},
        StepOverRow{"ShortCallPastTopSingleSteps", 0xFFFE, {0x1285}, NO_BREAKPOINT}),
    RowName());

// State before and after one stop check at a fixed PC; shown tells whether the state picture must
// be printed.
struct StopRow {
  int step_mode_before;
  uint8_t flags_before;
  bool shown;
  int step_mode_after;
  uint8_t flags_after;
};

class StopCheck : public RunTest, public ::testing::WithParamInterface<StopRow> {};

TEST_P(StopCheck, ShowsStateAndEntersStepMode) {
  const StopRow& row = GetParam();
  reg[PC] = 0x8010;
  put_words(0x8010, {0x3FFF});
  step_mode = row.step_mode_before;
  breakpoints[0x8010] = row.flags_before;
  debug_check_stop();
  EXPECT_EQ(step_mode, row.step_mode_after);
  EXPECT_EQ(breakpoints[0x8010], row.flags_after);
  const std::string out = memcon_take_out();
  // Comparing the list of PCs demands exactly one picture for a stop and none otherwise.
  EXPECT_EQ(shown_pcs(out), row.shown ? std::vector<uint16_t>{0x8010} : std::vector<uint16_t>{}) << out;
}

// Either a nonzero step_mode or BP_STOP causes a stop. A stop sets step_mode to 1, also from 5,
// and sets the whole flag byte to 0 if BP_TEMP was in it.
INSTANTIATE_TEST_SUITE_P(
    Run, StopCheck,
    ::testing::Values(StopRow{0, 0, false, 0, 0},
                      StopRow{0, BP_STOP, true, 1, BP_STOP},
                      StopRow{0, BP_STOP | BP_TEMP, true, 1, 0},
                      StopRow{0, BP_TEMP, false, 0, BP_TEMP},  // a lone temporary bit never stops
                      StopRow{1, 0, true, 1, 0},
                      StopRow{1, BP_TEMP, true, 1, 0},
                      StopRow{1, BP_STOP | BP_TEMP, true, 1, 0},
                      StopRow{5, BP_STOP, true, 1, BP_STOP}));

}  // namespace
