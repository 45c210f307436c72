// The two ways to execute instructions (cpu_step, cpu_run) agree on every
// instruction word, and cpu_run stops exactly where it says; cpu_run with the
// block engine alone and with the translator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

struct Snapshot {
  std::vector<uint8_t> memory;
  uint16_t regs[16];
  uint64_t cycles;
  std::string err;
  std::string out;
};

// Fills s, reusing its buffer (the sweep takes some 200,000 snapshots).
void take(Snapshot& s) {
  s.memory.assign(memory, memory + 0x10000);
  std::memcpy(s.regs, reg, sizeof reg);
  s.cycles = cycles;
  s.err = memcon_take_err();
  s.out = memcon_take_out();
}

Snapshot snapshot() {
  Snapshot s;
  take(s);
  return s;
}

std::string differences(const Snapshot& a, const Snapshot& b) {
  std::string text;
  for (int r = 0; r < 16; ++r) {
    if (a.regs[r] != b.regs[r]) text += " R" + std::to_string(r);
  }
  if (a.cycles != b.cycles) text += " cycles";
  if (a.memory != b.memory) text += " memory";
  if (a.err != b.err) text += " err '" + a.err + "' vs '" + b.err + "'";
  if (a.out != b.out) text += " out";
  return text;
}

// A state in which every operand address of any word lands in RAM, with a
// return address and SR image on the stack for RETI and data for pops.
void sweep_state(uint16_t w) {
  machine_clear();
  for (int r = 1; r < 16; ++r) reg[r] = 0x0400;
  reg[SR] = 0x0105;
  reg[PC] = 0x0800;
  poke_words(0x0800, {w, 0x0600, 0x0600});
  poke_words(0x0400, {0x0103, 0x0900});
}

bool use_engine(EngineKind kind) {
  if (engine_missing(kind)) return false;
  machine_use_engine(kind);
  return true;
}

class RunEngines : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    if (!use_engine(GetParam())) GTEST_SKIP() << "this build has no translator";
  }
  void TearDown() override { machine_use_engine(ENGINE_DEFAULT); }
};

const auto both_engines = ::testing::Values(ENGINE_BLOCKS, ENGINE_TRANSLATOR);

TEST_P(RunEngines, EveryWordRunsAlikeBothWays) {
  int failures = 0;
  Snapshot step, run;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const uint16_t w = static_cast<uint16_t>(i);
    sweep_state(w);
    cpu_step();
    take(step);

    sweep_state(w);
    const uint64_t ran = cpu_run(1, nullptr, 0);
    take(run);

    std::string bad;
    if (ran != 1) bad += " cpu_run's count";
    bad += differences(step, run);
    if (!bad.empty() && failures++ < 10) ADD_FAILURE() << "word " << std::hex << w << ":" << bad;
  }
  EXPECT_EQ(failures, 0);
}

struct StopRow {
  const char* name;
  std::vector<uint16_t> code;  // at 0xC000
  uint64_t max;
  std::vector<uint16_t> flagged;  // addresses whose stop byte is 0x01
  uint8_t mask;
  uint64_t ran;
  uint16_t pc;
  const char* err;
  const char* out;
};

void PrintTo(const StopRow& row, std::ostream* os) { *os << row.name; }

class RunStops : public ::testing::TestWithParam<std::tuple<StopRow, EngineKind>> {
 protected:
  void SetUp() override {
    if (!use_engine(std::get<1>(GetParam()))) GTEST_SKIP() << "this build has no translator";
  }
  void TearDown() override { machine_use_engine(ENGINE_DEFAULT); }
};

TEST_P(RunStops, CountAndPlace) {
  const StopRow& row = std::get<0>(GetParam());
  machine_clear();
  poke_words(0xC000, row.code);
  poke_words(TEST_RESET_VECTOR, {0x4303, 0x3FFF});  // after a reset: nop, then a jump to itself
  reg[PC] = 0xC000;
  reg[SP] = 0x0A00;
  std::vector<uint8_t> stop(0x10000, 0);
  for (uint16_t a : row.flagged) stop[a] = 0x01;
  stop[0xC000] |= 0x03;  // the first instruction runs whatever its flags
  EXPECT_EQ(cpu_run(row.max, stop.data(), row.mask), row.ran);
  EXPECT_EQ(reg[PC], row.pc);
  EXPECT_EQ(memcon_take_err(), row.err);
  EXPECT_EQ(memcon_take_out(), row.out);
}

// 0x5314 inc r4; 0x3FFE jmp back one word; 0x4303 nop; 0x3FFF jmp to itself.
INSTANTIATE_TEST_SUITE_P(
    Run, RunStops,
    ::testing::Combine(::testing::Values(
        StopRow{"runs_max", {0x4303, 0x4303, 0x3FFF}, 7, {}, 0x01, 7, 0xC004, "", ""},
        StopRow{"runs_one", {0x4303, 0x4303}, 1, {}, 0x01, 1, 0xC002, "", ""},
        StopRow{"runs_none", {0x4303, 0x4303}, 0, {}, 0x01, 0, 0xC000, "", ""},
        StopRow{"stops_below_ram", {0x4303, 0x4300}, 100, {}, 0x01, 2, 0x0000, "", ""},
        StopRow{"stops_at_ffff", {0x4030, 0xFFFF}, 100, {}, 0x01, 1, 0xFFFF, "", ""},
        StopRow{"stops_at_flagged_address", {0x4303, 0x4303, 0x4303, 0x3FFF}, 100, {0xC004},
                0x01, 2, 0xC004, "", ""},
        StopRow{"mask_selects_flags", {0x4303, 0x4303, 0x4303, 0x3FFF}, 100, {0xC004}, 0x02, 100,
                0xC006, "", ""},
        StopRow{"flag_met_again_in_a_loop", {0x5314, 0x3FFE}, 100, {0xC000}, 0x01, 2, 0xC000, "",
                ""},
        StopRow{"odd_pc_goes_on", {0x4030, 0xC007, 0x4303, 0x4303, 0x3FFF}, 3, {}, 0x01, 3,
                0xC008, "PC is not aligned!\n", ""},
        StopRow{"odd_flagged_pc_stops_before_the_report", {0x4030, 0xC007, 0x4303, 0x4303}, 10,
                {0xC007}, 0x01, 1, 0xC007, "", ""},
        StopRow{"reset_goes_on_from_the_vector", {0x4382, 0x0120}, 2, {}, 0x01, 2, 0xF002,
                "WDT key violation! (C004)\n", "{PC=F000}"}),
        both_engines),
    [](const ::testing::TestParamInfo<std::tuple<StopRow, EngineKind>>& row) {
      return std::string(std::get<0>(row.param).name) + "_" + engine_name(std::get<1>(row.param));
    });

// A long run counts every instruction and cycle.
TEST_P(RunEngines, LongRunCountsEveryInstructionAndCycle) {
  machine_clear();
  poke_words(0xC000, {0x3FFF});  // jmp to itself: 2 cycles
  reg[PC] = 0xC000;
  cycles = 5;
  const uint64_t n = (uint64_t{1} << 32) / 1000 + 3;
  EXPECT_EQ(cpu_run(n, nullptr, 0), n);
  EXPECT_EQ(cycles, 5 + 2 * n);
  EXPECT_EQ(reg[PC], 0xC000);
}

// A whole program: run in one call, in calls of one instruction, and step by
// step, it ends in the same machine, cycles included.
TEST_P(RunEngines, ProgramEndsAlikeInOneCallAndStepByStep) {
  // sum 1..300 into r5, then a CALL/RET and a push, then PC = 0.
  const std::vector<uint16_t> program = {
      0x4031, 0x0A00,  // mov #0x0a00, sp
      0x4034, 0x012C,  // mov #300, r4
      0x4305,          // clr r5
      0x5405,          // add r4, r5
      0x8314,          // dec r4
      0x23FD,          // jnz back
      0x1205,          // push r5
      0x12B0, 0xC020,  // call #0xc020
      0x4300,          // mov #0, pc
  };
  auto load = [&] {
    machine_clear();
    poke_words(0xC000, program);
    poke_words(0xC020, {0x5505, 0x4130});  // rla r5; ret
    reg[PC] = 0xC000;
  };
  load();
  uint64_t steps = 0;
  while (reg[PC] >= 0x0200 && steps < 10000) {
    cpu_step();
    ++steps;
  }
  const Snapshot stepped = snapshot();

  load();
  EXPECT_EQ(cpu_run(100000, nullptr, 0), steps);
  const Snapshot run = snapshot();
  EXPECT_EQ(differences(stepped, run), "");

  load();
  uint64_t calls = 0;
  while (reg[PC] >= 0x0200 && calls < 10000) calls += cpu_run(1, nullptr, 0);
  EXPECT_EQ(calls, steps);
  EXPECT_EQ(differences(stepped, snapshot()), "");

  EXPECT_EQ(stepped.regs[5], static_cast<uint16_t>(2 * (300 * 301 / 2)));
  EXPECT_EQ(stepped.regs[PC], 0x0000);
}

// Every way of writing SR, each followed by a jump on the flags it left: SR
// as a destination, RRC SR (flags, then the result), a pop into SR, RETI,
// BIS into SR and a reset in the middle of an instruction. The jumps skip a
// MOV when taken.
const char* const sr_program_text =
    "  mov #0x0a00, sp\n"
    "  mov #1, sr\n"          // C
    "  jnc .+6\n"
    "  mov #0x11, r4\n"        // runs
    "  rrc sr\n"               // SR = 0x8000: C clear
    "  jc .+6\n"
    "  mov #0x22, r5\n"        // runs
    "  push #0x0007\n"
    "  mov @sp+, sr\n"         // C, Z, N
    "  jn .+6\n"
    "  mov #0x33, r6\n"        // skipped
    "  push #0xc030\n"
    "  push #0x0002\n"
    "  reti\n"                 // SR = Z, on at 0xC030
    "  .org 0x30\n"
    "  jz .+6\n"
    "  mov #0x44, r7\n"        // skipped
    "  bis #0x0100, sr\n"      // V and Z
    "  jl .+6\n"
    "  mov #0x55, r8\n"        // skipped
    "  mov #0x0080, &0x0120\n";  // reset: SR = 0, on at the reset vector
const std::vector<uint16_t> sr_program = {
    0x4031, 0x0A00, 0x4312, 0x2802, 0x4034, 0x0011, 0x1002, 0x2C02, 0x4035, 0x0022, 0x1230,
    0x0007, 0x4132, 0x3002, 0x4036, 0x0033, 0x1230, 0xC030, 0x1223, 0x1300, 0x0000, 0x0000,
    0x0000, 0x0000, 0x2402, 0x4037, 0x0044, 0xD032, 0x0100, 0x3802, 0x4038, 0x0055, 0x40B2,
    0x0080, 0x0120};
// At the reset vector: Z is clear after the reset.
const std::vector<uint16_t> after_reset = {
    0x2402,          // jz .+6
    0x4039, 0x0066,  // mov #0x66, r9: runs
    0x4300};         // mov #0, pc

void load_sr_program() {
  machine_clear();
  poke_words(0xC000, sr_program);
  poke_words(TEST_RESET_VECTOR, after_reset);
  reg[PC] = 0xC000;
}

TEST_P(RunEngines, FlagsFollowEveryWriteOfSr) {
  load_sr_program();
  uint64_t steps = 0;
  while (reg[PC] >= 0x0200 && steps < 100) {
    cpu_step();
    ++steps;
  }
  const Snapshot stepped = snapshot();
  EXPECT_EQ(stepped.regs[4], 0x11);
  EXPECT_EQ(stepped.regs[5], 0x22);
  EXPECT_EQ(stepped.regs[6], 0);
  EXPECT_EQ(stepped.regs[7], 0);
  EXPECT_EQ(stepped.regs[8], 0);
  EXPECT_EQ(stepped.regs[9], 0x66);
  EXPECT_EQ(stepped.err, "WDT key violation! (C046)\n");
  EXPECT_EQ(stepped.out, "{PC=F000}");

  load_sr_program();
  EXPECT_EQ(cpu_run(1000, nullptr, 0), steps);
  EXPECT_EQ(differences(stepped, snapshot()), "");
}

TEST(Run, SrProgramMatchesTheAssembler) {
  std::vector<std::vector<uint16_t>> words;
  std::string error;
  bool available = false;
  if (!assemble({sr_program_text}, &words, &error, &available)) {
    if (!available) GTEST_SKIP() << error;
    FAIL() << error;
  }
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], sr_program);
}

INSTANTIATE_TEST_SUITE_P(Run, RunEngines, both_engines,
                         [](const ::testing::TestParamInfo<EngineKind>& p) {
                           return std::string(engine_name(p.param));
                         });

}  // namespace
