// The simulation loop with the real CPU on small hand-encoded programs and
// scripted keys: chunks, run-mode keys, serial input, halts, pacing on the
// fake clock, and the debugger driving a run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/keyboard.h"
#include "run_fixture.h"

namespace {

// Encodings used below (MSP430):
constexpr uint16_t INC_R5 = 0x5315;    // ADD.W #1,R5 (constant generator)
constexpr uint16_t JMP_SELF = 0x3FFF;  // JMP $

// Instructions counted by R5: a run of INC R5 long enough for every test.
constexpr int INC_RUN = 3000;
void put_inc_run() {
  for (int i = 0; i < INC_RUN; ++i) mem_set_word(static_cast<uint16_t>(0x8000 + 2 * i), INC_R5);
  mem_set_word(static_cast<uint16_t>(0x8000 + 2 * INC_RUN), JMP_SELF);
  cpu_code_changed();
  reg[PC] = 0x8000;
}

void put_jump_self() {
  put_words(0x8000, {JMP_SELF});
  reg[PC] = 0x8000;
}

// A subroutine call for the debugger:
//   8000 MOV.W #5,R5   8004 CALL #0x8020   8008 INCD R5   800A JMP $
//   8020 DEC R6        8022 RET
void put_call_program() {
  put_words(0x8000, {0x4035, 0x0005, 0x12B0, 0x8020, 0x5325, JMP_SELF});
  put_words(0x8020, {0x8316, 0x4130});
  reg[PC] = 0x8000;
  reg[SP] = 0x0A00;
}

// The chunk start takes one key before the prompt sees any: a key release
// gives it nothing, so scripts for the prompt start with one.
void push_release() { memcon_push_event(InputEvent{CON_KEY_EVENT, 0, 0x41, 'a', 0}); }

unsigned rx_waiting() { return (rx_in - rx_out) & 31u; }

TEST_F(RunTest, CountZeroRunsNothing) {
  put_inc_run();
  memcon_push_char('a');
  memcon_end_input();
  EXPECT_EQ(run_simulation(0), 0);
  EXPECT_EQ(memcon_take_out(), "Running MCU simulation...\n");
  EXPECT_EQ(cycles, 0u);
  EXPECT_EQ(reg[5], 0);
  EXPECT_EQ(memcon_pending_input(), 1u);
}

struct ChunkRow {
  uint64_t count;
  size_t polls;
};

class Chunks : public RunTest, public ::testing::WithParamInterface<ChunkRow> {};

// One key is taken at each chunk start, so the keys left tell the chunks.
TEST_P(Chunks, PollOncePerThousandInstructions) {
  put_inc_run();
  memcon_push_text("abcde");
  memcon_end_input();
  EXPECT_EQ(run_simulation(GetParam().count), 0);
  EXPECT_EQ(reg[5], GetParam().count);
  EXPECT_EQ(memcon_pending_input(), 5 - GetParam().polls);
  EXPECT_EQ(memcon_take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(Run, Chunks,
                         ::testing::Values(ChunkRow{1, 1}, ChunkRow{999, 1}, ChunkRow{1000, 1},
                                           ChunkRow{1001, 2}, ChunkRow{2000, 2},
                                           ChunkRow{2500, 3}));

struct KeyRow {
  const char* name;
  InputEvent key;
  bool delivered;
  uint8_t byte;
};

class TypedKey : public RunTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(TypedKey, ReachesReceiveBuffer) {
  const KeyRow& row = GetParam();
  put_jump_self();
  memcon_push_event(row.key);
  memcon_end_input();
  EXPECT_EQ(run_simulation(1), 0);
  EXPECT_EQ((memory[IFG1] & URXIFG0) != 0, row.delivered);
  EXPECT_EQ(memory[U0RXBUF], row.delivered ? row.byte : 0);
  EXPECT_EQ(rx_waiting(), 0u);
  EXPECT_EQ(step_mode, 0);
}

constexpr InputEvent press(uint8_t ch, uint16_t vk = 0) { return {CON_KEY_EVENT, 1, vk, ch, 0}; }

INSTANTIATE_TEST_SUITE_P(
    Run, TypedKey,
    ::testing::Values(KeyRow{"Letter", press('a', 0x41), true, 'a'},
                      KeyRow{"EscArrivesAsItsKeyCode", press(27, 0x1B), true, 0x03},
                      KeyRow{"HighCharacterKeepsLowBits", press(0xE9), true, 0xE9},
                      KeyRow{"ShiftAloneSendsNothing", press(0, 0x10), false, 0},
                      KeyRow{"ReleaseSendsNothing", InputEvent{CON_KEY_EVENT, 0, 0x41, 'a', 0}, false, 0}),
    RowName());

TEST_F(RunTest, SecondCharacterWaitsUntilFirstIsRead) {
  put_jump_self();
  memcon_push_text("ab");
  memcon_end_input();
  EXPECT_EQ(run_simulation(2000), 0);
  EXPECT_EQ(memory[U0RXBUF], 'a');
  EXPECT_EQ(rx_waiting(), 1u);
  memory[IFG1] &= static_cast<uint8_t>(~URXIFG0);  // as the firmware's read does
  EXPECT_EQ(run_simulation(1), 0);
  EXPECT_EQ(memory[U0RXBUF], 'b');
  EXPECT_EQ(rx_waiting(), 0u);
}

// Firmware that copies every received byte to RAM at R4:
//   8000 BIT.B #0x40,&IFG1   8006 JZ 8000
//   8008 MOV.B &U0RXBUF,0(R4)   800E INC R4   8010 JMP 8000
TEST_F(RunTest, KeyStringArrivesOneCharacterPerChunk) {
  put_words(0x8000, {0xB0F2, 0x0040, 0x0002, 0x27FC, 0x42D4, 0x0076, 0x0000, 0x5314, 0x3FF7});
  reg[PC] = 0x8000;
  reg[4] = 0x0300;
  const char* up = key_sequences(0x100 + 0x26);
  ASSERT_NE(up, nullptr);
  ASSERT_EQ(std::strlen(up), 3u);
  memcon_push_vk(0x26);

  memcon_end_input();
  EXPECT_EQ(run_simulation(1000), 0);
  EXPECT_EQ(reg[4], 0x0301);
  EXPECT_EQ(memory[0x0300], static_cast<uint8_t>(up[0]));
  EXPECT_EQ(rx_waiting(), 2u);

  EXPECT_EQ(run_simulation(2000), 0);
  EXPECT_EQ(reg[4], 0x0303);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory + 0x0300), 3), up);
  EXPECT_EQ(memcon_take_err(), "");
}

// The ring holds 31 characters; one more is dropped, not the whole ring.
TEST_F(RunTest, FullReceiveRingDropsArrivingCharacter) {
  put_jump_self();
  std::string typed;
  for (int i = 0; i < 40; ++i) typed += static_cast<char>('A' + i);
  memcon_push_text(typed.c_str());
  memcon_end_input();
  EXPECT_EQ(run_simulation(40 * 1000), 0);
  EXPECT_EQ(memcon_pending_input(), 0u);
  EXPECT_EQ(memory[U0RXBUF], 'A');
  ASSERT_EQ(rx_waiting(), 31u);
  for (unsigned i = 0; i < 31; ++i) EXPECT_EQ(rx_fifo[(rx_out + i) & 31], 'B' + i) << i;
}

TEST_F(RunTest, CtrlXEndsAtChunkStartLeavingRingUndelivered) {
  put_inc_run();
  memcon_push_text("ab\x18z");
  memcon_end_input();
  EXPECT_EQ(run_simulation(100000), 0);
  EXPECT_EQ(reg[5], 2000);
  EXPECT_EQ(memory[U0RXBUF], 'a');
  EXPECT_EQ(rx_waiting(), 1u);
  EXPECT_EQ(memcon_pending_input(), 1u);
}

TEST_F(RunTest, ChunkStartMarksTransmittersReady) {
  put_jump_self();
  memory[U0TCTL] = 0x10;
  memory[IFG1] = 0x01;
  memory[IFG2] = 0x04;
  memory[U1TCTL] = 0x20;
  memcon_end_input();
  EXPECT_EQ(run_simulation(1), 0);
  EXPECT_EQ(memory[U0TCTL], 0x11);
  EXPECT_EQ(memory[IFG1], 0x81);
  EXPECT_EQ(memory[IFG2], 0x24);
  EXPECT_EQ(memory[U1TCTL], 0x21);
}

struct HaltRow {
  const char* name;
  std::vector<uint16_t> words;  // at 0x8000
  int result;
  const char* err_tail;  // the end of standard error
  std::vector<uint16_t> shown;
};

class Halt : public RunTest, public ::testing::WithParamInterface<HaltRow> {};

TEST_P(Halt, EndsRunWithResult) {
  const HaltRow& row = GetParam();
  put_words(0x8000, row.words);
  put_words(0x0200, {JMP_SELF});
  mem_set_word(0xFFFE, 0xFFFF);  // erased reset vector
  cpu_code_changed();
  reg[PC] = 0x8000;
  reg[SP] = 0x0A00;
  memcon_end_input();
  EXPECT_EQ(run_simulation(10), row.result);
  const std::string err = memcon_take_err();
  const std::string tail = row.err_tail;
  ASSERT_GE(err.size(), tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
  EXPECT_EQ(shown_pcs(memcon_take_out()), row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Halt,
    ::testing::Values(
        HaltRow{"PcToFFFF", {0x4330}, 1, "MCU halted; no PC vector...\n", {}},         // MOV #-1,PC
        HaltRow{"PcToZero", {0x4300}, 2, "PC out of bounds!\n", {0x0000}},             // MOV #0,PC
        HaltRow{"RetToZero", {0x4130}, 2, "PC out of bounds!\n", {0x0000}},            // RET
        HaltRow{"BelowRam", {0x4030, 0x01FE}, 2, "PC out of bounds!\n", {0x01FE}},     // BR #0x01FE
        HaltRow{"RamIsValid", {0x4030, 0x0200}, 0, "", {}},                            // BR #0x0200
        // A wrong watchdog key resets the CPU through the erased vector.
        HaltRow{"ResetThroughErasedVector", {0x40B2, 0x1234, 0x0120}, 1,
                "MCU halted; no PC vector...\n", {}}),
    RowName());

struct PacingRow {
  const char* name;
  uint64_t count;
  uint64_t cycles_before;
  uint32_t start;
  uint32_t advance;
  uint32_t slice;
  uint64_t slept;
  uint32_t sleeps;
};

class Pacing : public RunTest, public ::testing::WithParamInterface<PacingRow> {};

// With a million cycles per millisecond, the few cycles of a chunk leave the
// simulated time at cycles_before / 10^6 ms.
TEST_P(Pacing, SleepsTheDistanceToSimulatedTime) {
  const PacingRow& row = GetParam();
  put_jump_self();
  cycles_per_ms = 1000000;
  slice_cycles = row.slice;
  cycles = row.cycles_before;
  memcon_advance(row.advance);
  start_tick = row.start;
  memcon_end_input();
  EXPECT_EQ(run_simulation(row.count), 0);
  EXPECT_EQ(memcon_slept_ms(), row.slept);
  EXPECT_EQ(memcon_sleep_calls(), row.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Pacing,
    ::testing::Values(
        PacingRow{"AheadSleeps", 1001, 50000000, 0, 0, 1, 50, 1},
        PacingRow{"PartlyAhead", 1001, 50000000, 0, 30, 1, 20, 1},
        PacingRow{"LevelDoesNotSleep", 1001, 50000000, 50, 100, 1, 0, 0},
        PacingRow{"BehindDoesNotSleep", 1001, 50000000, 0, 60, 1, 0, 0},
        PacingRow{"TickWraps", 1001, 50000000, 0xFFFFFFF0, 0, 1, 34, 1},
        PacingRow{"PastTwoToThe32Cycles", 1001, 5000000000, 0, 4990, 1, 10, 1},
        PacingRow{"SliceNotReached", 1001, 50000000, 0, 0, 1000000000, 0, 0},
        PacingRow{"NoCheckBeforeFirstChunk", 1000, 50000000, 0, 0, 1, 0, 0},
        PacingRow{"CaughtUpAfterOneSleep", 3001, 50000000, 0, 0, 1, 50, 1}),
    RowName());

// The clock is read once a whole slice has passed, not before: a slice as
// long as the first chunk's cycles is due at the second chunk start.
TEST_F(RunTest, PacingChecksFollowSliceBoundaries) {
  put_jump_self();
  memcon_end_input();
  EXPECT_EQ(run_simulation(1000), 0);
  const uint64_t chunk_cycles = cycles;
  ASSERT_GT(chunk_cycles, 0u);
  for (const uint64_t slice : {chunk_cycles, chunk_cycles + 1}) {
    run_reset_machine();
    put_jump_self();
    cycles_per_ms = 1000000;
    cycles = 50000000;
    slice_cycles = static_cast<uint32_t>(slice);
    memcon_end_input();
    EXPECT_EQ(run_simulation(1001), 0);
    EXPECT_EQ(memcon_sleep_calls(), slice == chunk_cycles ? 1u : 0u) << slice;
  }

  // Slice boundaries do not drift: with slices of one and a half chunks,
  // six chunks hold four checks (after chunks 2, 3, 5 and 6). At one cycle
  // per millisecond every check finds the run ahead and sleeps.
  run_reset_machine();
  put_jump_self();
  cycles_per_ms = 1;
  slice_cycles = static_cast<uint32_t>(chunk_cycles * 3 / 2);
  ASSERT_EQ(chunk_cycles % 2, 0u);
  memcon_end_input();
  EXPECT_EQ(run_simulation(6001), 0);
  EXPECT_EQ(memcon_sleep_calls(), 4u);
  EXPECT_EQ(memcon_slept_ms(), 6 * chunk_cycles);
}

// At the default rates the fake clock ends within a slice and a chunk of the
// simulated time, and never ahead of it.
TEST_F(RunTest, PacedRunKeepsStepWithSimulatedTime) {
  put_jump_self();
  memcon_end_input();
  EXPECT_EQ(run_simulation(400000), 0);
  const uint64_t sim_ms = cycles / cycles_per_ms;
  ASSERT_GE(sim_ms, 100u);
  EXPECT_LE(memcon_slept_ms(), sim_ms);
  EXPECT_GE(memcon_slept_ms() + (slice_cycles + 6000) / cycles_per_ms + 1, sim_ms);
  EXPECT_GE(memcon_sleep_calls(), 2u);
}

// Left behind the wall clock (as after a long stop), the run does not sleep
// until simulated time has caught up.
TEST_F(RunTest, RunBehindWallClockDoesNotSleep) {
  put_jump_self();
  memcon_advance(100000);
  memcon_end_input();
  EXPECT_EQ(run_simulation(400000), 0);
  ASSERT_LT(cycles / cycles_per_ms, 100000u);
  EXPECT_EQ(memcon_sleep_calls(), 0u);
}

TEST_F(RunTest, CtrlBInRunModeStopsAtNextChunk) {
  put_inc_run();
  memcon_push_text("z\x02\x18");
  memcon_end_input();
  EXPECT_EQ(run_simulation(100000), 0);
  EXPECT_EQ(reg[5], 1000);
  EXPECT_EQ(step_mode, 1);
  EXPECT_EQ(shown_pcs(memcon_take_out()), std::vector<uint16_t>{0x8000 + 2000});
  EXPECT_EQ(memory[U0RXBUF], 'z');
}

struct DebugRow {
  const char* name;
  std::vector<uint16_t> preset;  // addresses with a breakpoint before the run
  uint8_t preset_flags;
  const char* keys;              // at the prompt, after the first chunk start
  std::vector<uint16_t> shown;
  uint16_t r5, r6;
  std::vector<std::pair<uint16_t, uint8_t>> flags_after;
  const char* out_piece;         // text that must appear on standard output
};

class DebugRun : public RunTest, public ::testing::WithParamInterface<DebugRow> {};

TEST_P(DebugRun, FollowsCommands) {
  const DebugRow& row = GetParam();
  put_call_program();
  for (uint16_t a : row.preset) breakpoints[a] = row.preset_flags;
  step_mode = 1;
  push_release();
  memcon_push_text(row.keys);
  memcon_end_input();
  EXPECT_EQ(run_simulation(100000), 0);
  const std::string out = memcon_take_out();
  EXPECT_EQ(shown_pcs(out), row.shown) << out;
  EXPECT_EQ(reg[5], row.r5);
  EXPECT_EQ(reg[6], row.r6);
  for (const auto& [addr, flags] : row.flags_after) EXPECT_EQ(breakpoints[addr], flags) << std::hex << addr;
  EXPECT_NE(out.find(row.out_piece), std::string::npos) << out;
  EXPECT_EQ(rx_waiting(), 0u);
  EXPECT_EQ(memory[U0RXBUF], 0);
  EXPECT_EQ(memcon_take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Run, DebugRun,
    ::testing::Values(
        DebugRow{"SingleSteps", {}, 0, "\r \x18", {0x8000, 0x8004, 0x8020}, 5, 0, {},
                 "\n8020: \tSUB.W\t#cg:1,R6\t\t;8020: 8316\n"},
        DebugRow{"StepOverCall", {}, 0, "\rc\x18", {0x8000, 0x8004, 0x8008}, 5, 0xFFFF,
                 {{0x8008, 0}}, "\n8008: \tADD.W\t#cg:2,R5"},
        DebugRow{"StepOverClearsUserBreakpointAfterCall", {0x8008}, BP_STOP, "\rC\x18",
                 {0x8000, 0x8004, 0x8008}, 5, 0xFFFF, {{0x8008, 0}}, ""},
        DebugRow{"TemporaryClearedBySingleSteps", {0x8008}, BP_STOP | BP_TEMP, "\r\r\r\r\x18",
                 {0x8000, 0x8004, 0x8020, 0x8022, 0x8008}, 5, 0xFFFF, {{0x8008, 0}}, ""},
        DebugRow{"PendingTemporaryStopsLater", {0x8022}, BP_STOP, "\rcg\x18",
                 {0x8000, 0x8004, 0x8022, 0x8008}, 5, 0xFFFF, {{0x8022, BP_STOP}, {0x8008, 0}}, ""},
        DebugRow{"BreakThenGo", {}, 0, "b800A\rg\x18", {0x8000, 0x8004, 0x800A}, 7, 0xFFFF,
                 {{0x800A, BP_STOP}}, "break at 800A enabled\n"},
        DebugRow{"KeysAtPromptStayThere", {}, 0, "xy\r\x18", {0x8000, 0x8004}, 5, 0, {}, ""},
        DebugRow{"EndOfInputEndsRun", {}, 0, "\r", {0x8000, 0x8004}, 5, 0, {}, ""}),
    RowName());

// 8000 INC R5   8002 JMP 8000, with a breakpoint at 8000.
TEST_F(RunTest, GoAtBreakpointRunsOnAndStopsThereAgain) {
  put_words(0x8000, {INC_R5, 0x3FFD});
  reg[PC] = 0x8000;
  breakpoints[0x8000] = BP_STOP;
  push_release();
  memcon_push_text("g\x18");
  memcon_end_input();
  EXPECT_EQ(run_simulation(100000), 0);
  // The start address is not tested before the first instruction.
  EXPECT_EQ(shown_pcs(memcon_take_out()), (std::vector<uint16_t>{0x8000, 0x8000}));
  EXPECT_EQ(reg[5], 2);
  EXPECT_EQ(breakpoints[0x8000], BP_STOP);
}

// Each chunk start in step mode shows the state again before the prompt.
TEST_F(RunTest, StepModeChunkStartShowsStateAgain) {
  put_inc_run();
  step_mode = 1;
  push_release();
  for (int i = 0; i < 1000; ++i) memcon_push_char('\r');
  push_release();
  memcon_push_text("\r\x18");
  memcon_end_input();
  EXPECT_EQ(run_simulation(100000), 0);
  EXPECT_EQ(reg[5], 1001);
  const std::vector<uint16_t> shown = shown_pcs(memcon_take_out());
  ASSERT_EQ(shown.size(), 1003u);
  EXPECT_EQ(shown[0], 0x8000);
  EXPECT_EQ(shown[999], 0x8000 + 2 * 999);
  EXPECT_EQ(shown[1000], 0x8000 + 2000);
  EXPECT_EQ(shown[1001], 0x8000 + 2000);
  EXPECT_EQ(shown[1002], 0x8000 + 2002);
}

// ---- run limits -----------------------------------------------------------

// Loops of one instruction kind, with its cycles:
//   JMP $ (2)   MOV.W 0(R4),2(R4) (5) and a JMP back   RETI with an
//   indexed operand field (7, the most any instruction takes)
struct LimitRow {
  const char* name;
  std::vector<uint16_t> loop;
  unsigned longest;
  uint64_t start;  // cycles when the run begins
  uint64_t limit;
};

class CycleLimitTest : public RunTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(CycleLimitTest, EndsWithinOneInstructionOfTheLimit) {
  const LimitRow& row = GetParam();
  put_words(0x8000, row.loop);
  reg[PC] = 0x8000;
  reg[4] = 0x0400;
  reg[SP] = 0x0800;
  cycles = row.start;
  cycle_limit = row.limit;
  frequency = 2000000000;  // no pacing sleeps
  slice_cycles = frequency / 220;
  cycles_per_ms = frequency / 1000;
  EXPECT_EQ(run_simulation(UINT64_MAX), RUN_LIMIT);
  EXPECT_GE(cycles, row.limit);
  EXPECT_LT(cycles, row.limit + row.longest);
  EXPECT_EQ(memcon_take_err(), "Cycle limit reached.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Loop, CycleLimitTest,
    ::testing::Values(LimitRow{"jump", {JMP_SELF}, 2, 0, 1000001},
                      LimitRow{"jump_near_1e12", {JMP_SELF}, 2, 1000000000000ull - 12345, 1000000000000ull},
                      LimitRow{"indexed_move", {0x4494, 0x0000, 0x0002, 0x3FFC}, 5, 0, 77777},
                      LimitRow{"indexed_move_one", {0x4494, 0x0000, 0x0002, 0x3FFC}, 5, 0, 1},
                      // PUSH #0x8000, PUSH R3 (0), then RETI pops them as SR and PC.
                      LimitRow{"reti_indexed", {0x1230, 0x8000, 0x1203, 0x1310, 0x0000}, 7, 0, 4001}),
    RowName());

TEST_F(RunTest, CycleLimitAlreadyReachedRunsNothing) {
  put_inc_run();
  cycles = 500;
  cycle_limit = 500;
  EXPECT_EQ(run_simulation(UINT64_MAX), RUN_LIMIT);
  EXPECT_EQ(reg[5], 0);
  EXPECT_EQ(cycles, 500u);
}

// The fake clock moves only by sleeps: at 1000 Hz every chunk would sleep for
// seconds, but no sleep passes the time limit.
TEST_F(RunTest, TimeLimitCutsThePacingSleep) {
  put_jump_self();
  frequency = 1000;
  slice_cycles = frequency / 220;
  cycles_per_ms = frequency / 1000;
  start_tick = clk_tick_ms();
  time_limit_ms = 300;
  EXPECT_EQ(run_simulation(UINT64_MAX), RUN_LIMIT);
  EXPECT_EQ(memcon_slept_ms(), 300u);
  EXPECT_EQ(memcon_take_err(), "Time limit reached.\n");
}

// The tick count wraps at 2^32 ms; the limit still counts from the run's start.
TEST_F(RunTest, TimeLimitAcrossTheTickWrap) {
  put_jump_self();
  memcon_advance(UINT32_MAX - 100);
  start_tick = clk_tick_ms();
  time_limit_ms = 250;
  EXPECT_EQ(run_simulation(UINT64_MAX), RUN_LIMIT);
  EXPECT_GE(memcon_slept_ms(), 250u);
  EXPECT_LT(memcon_slept_ms(), 260u);
}

// A key typed before the limit is reached still ends the run as Ctrl-X.
TEST_F(RunTest, CtrlXBeforeTheLimit) {
  put_jump_self();
  cycle_limit = 1;
  memcon_push_char(24);
  EXPECT_EQ(run_simulation(UINT64_MAX), 0);
  EXPECT_EQ(cycles, 0u);
}

}  // namespace
