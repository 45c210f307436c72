// The simulation loop's hook for an attached debugger: called at every chunk
// start and where run_stop_table has BP_GDB; its non-zero result ends the run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/run/run_fixture.h"

namespace {

struct Call {
  int where;
  uint16_t pc;
};
std::vector<Call> calls;
int end_after = -1;  // the call (counted from 0) whose answer ends the run

int record(int where) {
  calls.push_back({where, reg[PC]});
  return static_cast<int>(calls.size()) - 1 == end_after ? 1 : 0;
}

uint8_t every_address[0x10000];

class Hook : public ::testing::Test {
 protected:
  void SetUp() override {
    run_reset_machine();
    calls.clear();
    end_after = -1;
    run_hook = record;
    run_stop_mask = BP_STOP | BP_GDB;
    // inc r4; inc r4; inc r4; jmp $
    put_words(0x1100, {0x5314, 0x5314, 0x5314, 0x3FFF});
    reg[PC] = 0x1100;
  }
  void TearDown() override {
    run_hook = nullptr;
    run_stop_table = breakpoints;
    run_stop_mask = BP_STOP;
  }
};

TEST_F(Hook, CalledAtEveryChunkStart) {
  EXPECT_EQ(run_simulation(2500), 0);
  ASSERT_EQ(calls.size(), 3u);
  for (const Call& c : calls) EXPECT_EQ(c.where, RUN_HOOK_CHUNK);
  EXPECT_EQ(calls[0].pc, 0x1100);  // before the first instruction
}

TEST_F(Hook, CalledWhereGdbHasABreakpoint) {
  breakpoints[0x1104] = BP_GDB;
  end_after = 1;
  EXPECT_EQ(run_simulation(2500), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].where, RUN_HOOK_STOP);
  EXPECT_EQ(calls[1].pc, 0x1104);
  EXPECT_EQ(reg[4], 2);  // stopped before the instruction there
}

TEST_F(Hook, GoesOnWhenTheHookSaysSo) {
  breakpoints[0x1104] = BP_GDB;
  EXPECT_EQ(run_simulation(10), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].pc, 0x1104);
  EXPECT_EQ(reg[4], 3);
}

// Without BP_GDB in the mask the engine runs past gdb's bit.
TEST_F(Hook, TheMaskDecides) {
  breakpoints[0x1104] = BP_GDB;
  run_stop_mask = BP_STOP;
  EXPECT_EQ(run_simulation(10), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(reg[4], 3);
}

// A table with BP_GDB everywhere stops after each instruction: a step.
TEST_F(Hook, AStopTableEverywhereStepsOneInstruction) {
  std::memset(every_address, BP_GDB, sizeof every_address);
  run_stop_table = every_address;
  EXPECT_EQ(run_simulation(4), 0);
  ASSERT_EQ(calls.size(), 5u);
  const uint16_t pcs[] = {0x1102, 0x1104, 0x1106, 0x1106};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i + 1].where, RUN_HOOK_STOP);
    EXPECT_EQ(calls[i + 1].pc, pcs[i]);
  }
}

TEST_F(Hook, EndsTheRunAtAChunkStart) {
  end_after = 0;
  EXPECT_EQ(run_simulation(2500), 0);
  EXPECT_EQ(cycles, 0u);
}

// The halts come first: a stop at 0xFFFF is the run's end, not gdb's.
TEST_F(Hook, HaltsComeBeforeTheStop) {
  put_words(0x1100, {0x4030, 0xFFFF});  // mov #0xffff, pc
  std::memset(every_address, BP_GDB, sizeof every_address);
  run_stop_table = every_address;
  EXPECT_EQ(run_simulation(10), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(memcon_take_err(), "MCU halted; no PC vector...\n");
}

}  // namespace
