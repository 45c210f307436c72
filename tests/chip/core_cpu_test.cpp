// The CPU in device mode: interrupt entry and RETI, priority, nesting, the
// latency after EINT, low-power modes and their wake-ups, the NMI against
// GIE, the run's end when nothing can wake the CPU, and deadlines at every
// instruction boundary in both engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/sfr.h"
#include "console/memcon.h"
#include "mcu/engine.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"
#include "tests/chip/core_fixture.h"

namespace {

constexpr uint16_t MAIN = 0xF000;
constexpr uint16_t ISR_A = 0xF100;
constexpr uint16_t ISR_B = 0xF200;

// Instruction words.
constexpr uint16_t MOV_SP = 0x4031;  // MOV #x, SP
constexpr uint16_t EINT = 0xD232;
constexpr uint16_t DINT = 0xC232;
constexpr uint16_t NOP = 0x4303;
constexpr uint16_t JMP_SELF = 0x3FFF;
constexpr uint16_t INC_R4 = 0x5314;
constexpr uint16_t INC_ABS = 0x5392;     // INC &x
constexpr uint16_t MOV_R4_ABS = 0x4482;  // MOV R4, &x
constexpr uint16_t BIS_SR = 0xD032;      // BIS #x, SR
constexpr uint16_t BIC_0SP = 0xC0B1;     // BIC #x, 0(SP)
constexpr uint16_t RETI = 0x1300;

SimTime at_cycle(uint64_t c) { return c * TEST_CYCLE_PS; }

// ---- entry and RETI ----------------------------------------------------------

class Entry : public ::testing::TestWithParam<uint16_t> {};

TEST_P(Entry, PushesPcAndSrKeepsScg0AndTakesSixCyclesRetiFive) {
  const uint16_t sr = GetParam();
  core_setup();
  core_vector(6, ISR_A);
  core_words(ISR_A, {RETI});
  reg[PC] = 0xF024;
  reg[SP] = 0x0A00;
  reg[SR] = sr;
  const uint64_t before = cycles;
  cpu_interrupt(6);
  EXPECT_EQ(cycles - before, 6u);
  EXPECT_EQ(reg[PC], ISR_A);
  EXPECT_EQ(reg[SP], 0x09FC);
  EXPECT_EQ(mem_word(0x09FE), 0xF024);
  EXPECT_EQ(mem_word(0x09FC), sr);
  EXPECT_EQ(reg[SR], sr & SR_SCG0);
  ASSERT_EQ(tp_accepts().size(), 1u);
  EXPECT_EQ(tp_accepts()[0].vector, 6u);
  // RETI by the block engine and by the step.
  for (bool engine : {true, false}) {
    reg[PC] = ISR_A;
    reg[SP] = 0x09FC;
    reg[SR] = sr & SR_SCG0;
    const uint64_t at = cycles;
    if (engine) {
      cpu_run(1, nullptr, 0);
    } else {
      cpu_step();
    }
    EXPECT_EQ(cycles - at, 5u) << (engine ? "engine" : "step");
    EXPECT_EQ(reg[PC], 0xF024);
    EXPECT_EQ(reg[SR], sr);
    EXPECT_EQ(reg[SP], 0x0A00);
  }
}

INSTANTIATE_TEST_SUITE_P(Sr, Entry, ::testing::Values(0x0000, 0x0008, 0x0107, 0x0040, 0x01FF, 0x00D8));

// ---- priority, nesting, latency ------------------------------------------------

// main: SP, then EINT, a NOP and a loop.
void load_main_eint() {
  core_words(MAIN, {MOV_SP, 0x0A00, EINT, NOP, JMP_SELF});
  core_words(0xFFFE, {MAIN});
  core_power_on();
}

TEST(Priority, TheHigherVectorFirstThenTheOtherAfterItsReti) {
  core_setup();
  load_main_eint();
  core_vector(6, ISR_A);
  core_vector(13, ISR_B);
  core_words(ISR_A, {RETI});
  core_words(ISR_B, {RETI});
  tp_sources({{6, 0, 0, true}, {13, 0, 0, true}});
  EXPECT_EQ(core_run_until(at_cycle(200)), 0);
  ASSERT_EQ(tp_accepts().size(), 2u);
  EXPECT_EQ(tp_accepts()[0].vector, 13u);
  EXPECT_EQ(tp_accepts()[1].vector, 6u);
  // RETI lets the pending request in at once: the entry follows RETI's 5 cycles.
  EXPECT_EQ(tp_accepts()[1].cycles - tp_accepts()[0].cycles, 5u + 6u);
  EXPECT_EQ(tp_accepts()[1].sp, 0x09FC);  // not nested
}

TEST(Priority, WithoutGieNoMaskableRequestIsTaken) {
  core_setup();
  core_words(MAIN, {MOV_SP, 0x0A00, NOP, JMP_SELF});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  core_vector(13, ISR_B);
  tp_sources({{13, 0, 0, true}});
  EXPECT_EQ(core_run_until(at_cycle(500)), 0);
  EXPECT_TRUE(tp_accepts().empty());
  EXPECT_NE(irq_pending & (1u << 13), 0);
}

TEST(Nesting, AHandlerThatEnablesInterruptsIsInterruptedByTheNextRequest) {
  core_setup();
  load_main_eint();
  core_vector(6, ISR_A);
  core_vector(5, ISR_B);
  // ISR_A: EINT, then a loop of NOPs long enough for the second request.
  core_words(ISR_A, {EINT, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, RETI});
  core_words(ISR_B, {INC_ABS, 0x0200, RETI});
  tp_sources({{6, at_cycle(10), 0, true}, {5, at_cycle(20), 0, true}});
  EXPECT_EQ(core_run_until(at_cycle(300)), 0);
  ASSERT_EQ(tp_accepts().size(), 2u);
  EXPECT_EQ(tp_accepts()[0].vector, 6u);
  EXPECT_EQ(tp_accepts()[1].vector, 5u);  // lower priority, but GIE is set again
  EXPECT_EQ(tp_accepts()[1].sp, tp_accepts()[0].sp - 4);
  EXPECT_EQ(mem_word(0x0200), 1);
  EXPECT_EQ(reg[SP], 0x0A00);
}

struct LatencyRow {
  const char* name;
  std::vector<uint16_t> enable;  // the instruction that sets GIE
};
void PrintTo(const LatencyRow& row, std::ostream* os) { *os << row.name; }

class Latency : public ::testing::TestWithParam<LatencyRow> {};

TEST_P(Latency, TheInstructionAfterTheOneThatSetsGieRunsFirst) {
  core_setup();
  std::vector<uint16_t> code = {MOV_SP, 0x0A00};
  code.insert(code.end(), GetParam().enable.begin(), GetParam().enable.end());
  code.insert(code.end(), {INC_R4, INC_R4, INC_R4, JMP_SELF});
  core_words(MAIN, code);
  core_words(0xFFFE, {MAIN});
  core_power_on();
  core_vector(6, ISR_A);
  core_words(ISR_A, {MOV_R4_ABS, 0x0200, RETI});
  tp_sources({{6, 0, 0, true}});  // pending from the start
  for (bool step : {false, true}) {
    reg[PC] = MAIN;
    reg[4] = 0;
    reg[SR] = 0;
    memory[TP_FLAGS] = 1;
    memory[TP_ENABLE] = 1;
    core_words(0x0200, {0xFFFF});
    tp_sources({{6, 0, 0, true}});
    EXPECT_EQ(core_run_until(sim_now() + at_cycle(100), step), 0);
    EXPECT_EQ(mem_word(0x0200), 1) << (step ? "step" : "engine");
    EXPECT_EQ(reg[4], 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Eint, Latency,
                         ::testing::Values(LatencyRow{"eint", {EINT}}, LatencyRow{"bis_8_sr", {BIS_SR, 0x0008}},
                                           LatencyRow{"mov_8_sr", {0x4232}}));

TEST(Latency, TheNmiDoesNotWaitForTheInstructionAfterEint) {
  core_setup();
  core_words(MAIN, {MOV_SP, 0x0A00, NOP, EINT, INC_R4, JMP_SELF});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  core_vector(IRQ_NMI, ISR_A);
  core_words(ISR_A, {MOV_R4_ABS, 0x0200, RETI});
  core_words(0x0200, {0xFFFF});
  memory[SFR_IE1] = SFR_NMIIE;
  // Raised during the EINT (cycle 4): due at the boundary after it.
  tp_sources({{IRQ_NMI, at_cycle(4), 0, true}});
  EXPECT_EQ(core_run_until(at_cycle(60)), 0);
  ASSERT_EQ(tp_accepts().size(), 1u);
  EXPECT_EQ(mem_word(0x0200), 0);
  EXPECT_EQ(reg[4], 1);
}

TEST(SoftwareFlag, AFlagSetByFirmwareIsTakenAfterTheWrite) {
  core_setup();
  // EINT, NOP, BIS.B #1,&TP_FLAGS, INC R4 ...
  core_words(MAIN, {MOV_SP, 0x0A00, EINT, NOP, 0xD3D2, TP_FLAGS, INC_R4, JMP_SELF});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  core_vector(6, ISR_A);
  core_words(ISR_A, {MOV_R4_ABS, 0x0200, RETI});
  core_words(0x0200, {0xFFFF});
  tp_sources({{6, SIM_NEVER, 0, true}});
  EXPECT_EQ(core_run_until(at_cycle(100)), 0);
  ASSERT_EQ(tp_accepts().size(), 1u);
  EXPECT_EQ(mem_word(0x0200), 0);  // before INC R4
  EXPECT_EQ(reg[4], 1);
  EXPECT_EQ(memory[TP_FLAGS], 0);  // single source: cleared when taken
}

// ---- low-power modes ------------------------------------------------------------

struct LpmRow {
  const char* name;
  uint16_t bits;  // SR bits with GIE
};
void PrintTo(const LpmRow& row, std::ostream* os) { *os << row.name; }

class LowPower : public ::testing::TestWithParam<LpmRow> {};

// main: enter the mode, then count in R5 (only after a wake that clears
// CPUOFF in the saved SR); the handler counts in 0x0200.
void load_lpm(uint16_t bits, bool wake) {
  core_words(MAIN, {MOV_SP, 0x0A00, BIS_SR, bits, 0x5315 /* INC R5 */, JMP_SELF});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  core_vector(10, ISR_A);
  if (wake) {
    core_words(ISR_A, {INC_ABS, 0x0200, BIC_0SP, 0x00F0, 0x0000, RETI});
  } else {
    core_words(ISR_A, {INC_ABS, 0x0200, RETI});
  }
}

TEST_P(LowPower, EveryRequestWakesTheCpuAndRetiPutsItBackToSleep) {
  const uint16_t bits = GetParam().bits;
  core_setup();
  load_lpm(bits, false);
  tp_sources({{10, PS_PER_MS, PS_PER_MS, true}});
  const unsigned sleeps = tp_sleep_calls();
  EXPECT_EQ(core_run_until(10 * PS_PER_MS + PS_PER_MS / 2), 0);
  EXPECT_EQ(mem_word(0x0200), 10);
  EXPECT_EQ(reg[5], 0);
  EXPECT_EQ(reg[SR] & 0x00F8, bits);
  EXPECT_EQ(reg[PC], MAIN + 8);  // at INC R5, never run
  // Each wake-up and each return to sleep is told to the peripherals.
  EXPECT_GE(tp_sleep_calls() - sleeps, 21u);
  // While off, the CPU counts no cycles: ten handlers and the way in.
  EXPECT_LT(cycles, 200u);
}

TEST_P(LowPower, AHandlerThatClearsTheBitsOnTheStackWakesMain) {
  const uint16_t bits = GetParam().bits;
  core_setup();
  load_lpm(bits, true);
  tp_sources({{10, PS_PER_MS, 0, true}});
  EXPECT_EQ(core_run_until(2 * PS_PER_MS), 0);
  EXPECT_EQ(mem_word(0x0200), 1);
  EXPECT_EQ(reg[5], 1);
  EXPECT_EQ(reg[SR] & 0x00F0, bits & SR_SCG0 & 0);  // the handler cleared all four
  EXPECT_EQ(reg[SR] & SR_GIE, SR_GIE);
}

INSTANTIATE_TEST_SUITE_P(Modes, LowPower,
                         ::testing::Values(LpmRow{"lpm0", 0x0018}, LpmRow{"lpm1", 0x0058},
                                           LpmRow{"lpm2", 0x0098}, LpmRow{"lpm3", 0x00D8},
                                           LpmRow{"lpm4", 0x00F8}));

TEST(LowPower, AnHourOfLpm3WithOneWakeUpPerSecondIsJumpedThrough) {
  core_setup();
  load_lpm(0x00D8, false);
  tp_sources({{10, PS_PER_S, PS_PER_S, true}});
  EXPECT_EQ(core_run_until(3600 * PS_PER_S + PS_PER_MS), 0);
  EXPECT_EQ(mem_word(0x0200), 3600);
}

// ---- the non-maskable request -----------------------------------------------

TEST(Nmi, IsTakenWithoutGieAndClearsTheNmiEnables) {
  core_setup();
  core_words(MAIN, {MOV_SP, 0x0A00, NOP, NOP, NOP, JMP_SELF});
  core_words(0xFFFE, {MAIN});
  core_power_on();
  core_vector(IRQ_NMI, ISR_A);
  core_vector(13, ISR_B);
  core_words(ISR_A, {RETI});
  memory[SFR_IE1] = SFR_NMI_ENABLES | SFR_WDTIE;
  tp_sources({{IRQ_NMI, at_cycle(4), 0, false}, {13, 0, 0, true}});
  EXPECT_EQ(core_run_until(at_cycle(40)), 0);
  ASSERT_EQ(tp_accepts().size(), 1u);
  EXPECT_EQ(tp_accepts()[0].vector, IRQ_NMI);
  EXPECT_EQ(memory[SFR_IE1], SFR_WDTIE);
}

// ---- runs that end ---------------------------------------------------------------

struct DeadRow {
  const char* name;
  std::vector<uint16_t> code;
  std::vector<TpSource> sources;
  uint8_t ie1;
  int result;
};
void PrintTo(const DeadRow& row, std::ostream* os) { *os << row.name; }

class DeadSleep : public ::testing::TestWithParam<DeadRow> {};

TEST_P(DeadSleep, EndsTheRunWithItsOwnResult) {
  const DeadRow& row = GetParam();
  core_setup();
  core_words(MAIN, row.code);
  core_words(0xFFFE, {MAIN});
  core_power_on();
  core_vector(6, ISR_A);
  core_words(ISR_A, {RETI});
  // The NMI handler enables the NMI again, which taking it cleared.
  core_vector(IRQ_NMI, ISR_B);
  core_words(ISR_B, {0xD0F2, SFR_NMIIE, SFR_IE1, RETI});
  memory[SFR_IE1] = row.ie1;
  tp_sources(row.sources);
  EXPECT_EQ(core_run_until(10 * PS_PER_S), row.result);
  const std::string err = memcon_take_err();
  if (row.result == RUN_ASLEEP) {
    EXPECT_NE(err.find("The CPU is off and nothing can wake it!"), std::string::npos) << err;
  } else {
    EXPECT_EQ(err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadSleep,
    ::testing::Values(
        // CPUOFF without GIE, a request to come: it can never be taken
        DeadRow{"off_without_gie", {MOV_SP, 0x0A00, BIS_SR, 0x0010, JMP_SELF}, {{6, PS_PER_MS, 0, true}}, 0,
                RUN_ASLEEP},
        // LPM0 with GIE and no event to come
        DeadRow{"lpm0_no_event", {MOV_SP, 0x0A00, BIS_SR, 0x0018, JMP_SELF}, {}, 0, RUN_ASLEEP},
        DeadRow{"lpm4_no_event", {MOV_SP, 0x0A00, BIS_SR, 0x00F8, JMP_SELF}, {}, 0, RUN_ASLEEP},
        // an NMI enabled keeps the wait alive while an event can raise it
        DeadRow{"off_without_gie_nmi_enabled", {MOV_SP, 0x0A00, BIS_SR, 0x0010, JMP_SELF},
                {{IRQ_NMI, PS_PER_MS, PS_PER_MS, true}}, SFR_NMIIE, 0},
        // a periodic request with GIE: sleeps on
        DeadRow{"lpm3_with_a_timer", {MOV_SP, 0x0A00, BIS_SR, 0x00D8, JMP_SELF}, {{6, PS_PER_MS, PS_PER_MS, true}}, 0,
                0}));

TEST(NoHandler, ARequestWhoseVectorIsErasedEndsTheRunNamingIt) {
  core_setup();
  load_main_eint();
  tp_sources({{6, at_cycle(10), 0, true}});
  EXPECT_EQ(core_run_until(at_cycle(100)), 1);
  EXPECT_EQ(memcon_take_err(), "Interrupt vector FFEC (Timer_A CCR0) has no handler!\n");
  EXPECT_TRUE(tp_accepts().empty());
}

// ---- deadlines -------------------------------------------------------------------

// A loop with operands of every cost, a call and a stack round trip.
const std::vector<uint16_t> kLoop = {
    MOV_SP, 0x0A00,          // F000
    0x4036, 0x0300,          // F004 MOV #0x0300, R6
    0x4035, 0x0014,          // F008 MOV #20, R5
    0x4637,                  // F00C MOV @R6+, R7
    0x5708,                  // F00E ADD R7, R8
    0x4886, 0x0002,          // F010 MOV R8, 2(R6)
    0x1208,                  // F014 PUSH R8
    0x4139,                  // F016 POP R9
    0x12B0, 0xF080,          // F018 CALL #0xF080
    0xE31B,                  // F01C XOR #1, R11
    0x8315,                  // F01E DEC R5
    0x23F5,                  // F020 JNZ F00C
    JMP_SELF,                // F022
};

struct State {
  uint16_t regs[16];
  uint64_t cycles;
  bool operator==(const State& o) const {
    return cycles == o.cycles && std::equal(regs, regs + 16, o.regs);
  }
};

State state() {
  State s;
  std::copy(reg, reg + 16, s.regs);
  s.cycles = cycles;
  return s;
}

void load_loop() {
  core_words(MAIN, kLoop);
  core_words(0xF080, {INC_R4, 0x4130});
  core_words(0xFFFE, {MAIN});
  core_power_on();
}

class Deadline : public ::testing::TestWithParam<bool> {};

TEST_P(Deadline, TheEngineStopsAtTheFirstBoundaryAtOrPastItAsTheStepDoes) {
  const bool device_mode = GetParam();
  for (uint64_t d = 1; d < 420; ++d) {
    core_setup();
    load_loop();
    if (!device_mode) chip_deselect();
    cycles = 0;
    reg[PC] = MAIN;
    run_deadline = d;
    cpu_run(100000, nullptr, 0);  // bounded: a run past the deadline ends in the loop at the end
    const State engine = state();
    run_deadline = UINT64_MAX;

    core_setup();
    load_loop();
    if (!device_mode) chip_deselect();
    cycles = 0;
    reg[PC] = MAIN;
    do cpu_step();
    while (cycles < d);
    ASSERT_TRUE(engine == state()) << "deadline " << d << ": engine at " << std::hex << engine.regs[PC]
                                   << std::dec << " after " << engine.cycles << " cycles, step at " << std::hex
                                   << reg[PC] << std::dec << " after " << cycles;
  }
  chip_deselect();
}

INSTANTIATE_TEST_SUITE_P(Modes, Deadline, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "device" : "specified_chip"; });

TEST(Deadline, ARequestDueAtAnyBoundaryIsTakenThereByBothEngines) {
  for (uint64_t due = 0; due < 300; due += 1) {
    std::vector<TpAccept> taken[2];
    for (int step = 0; step < 2; ++step) {
      core_setup();
      core_words(MAIN, {MOV_SP, 0x0A00, EINT});
      std::vector<uint16_t> rest(kLoop.begin() + 2, kLoop.end());
      core_words(MAIN + 6, rest);  // the loop shifted by the EINT
      core_words(0xF080, {INC_R4, 0x4130});
      core_words(0xFFFE, {MAIN});
      core_power_on();
      core_vector(6, ISR_A);
      core_words(ISR_A, {INC_ABS, 0x0200, RETI});
      tp_sources({{6, at_cycle(due), 0, true}});
      EXPECT_EQ(core_run_until(at_cycle(due + 100), step != 0), 0);
      taken[step] = tp_accepts();
    }
    ASSERT_EQ(taken[0].size(), 1u) << due;
    ASSERT_EQ(taken[1].size(), 1u) << due;
    EXPECT_EQ(taken[0][0].cycles, taken[1][0].cycles) << "due at cycle " << due;
    EXPECT_GE(taken[0][0].cycles, due + 6);
  }
  chip_deselect();
}

}  // namespace

namespace {

// Two periodic requests over a working main loop, long enough for the
// translator to take the handlers and the loop: a request that falls due
// while the other's handler runs is taken right after its RETI, and the step
// and the engines agree on every entry: when, which, and how deep.
TEST(Deadline, RequestsDuringTranslatedHandlersAreTakenAsTheStepTakesThem) {
  std::vector<TpAccept> taken[2];
  for (int step = 0; step < 2; ++step) {
    core_setup();
    core_words(MAIN, {MOV_SP, 0x0A00, EINT});
    std::vector<uint16_t> rest(kLoop.begin() + 2, kLoop.end());
    rest.back() = 0x3FEF;  // JMP MAIN + 6: the loop again
    core_words(MAIN + 6, rest);
    core_words(0xF080, {INC_R4, 0x4130});
    core_words(0xFFFE, {MAIN});
    core_power_on();
    core_vector(6, ISR_A);
    core_vector(5, ISR_B);
    core_words(ISR_A, {INC_ABS, 0x0200, NOP, NOP, NOP, NOP, NOP, NOP, RETI});
    core_words(ISR_B, {INC_ABS, 0x0202, RETI});
    tp_sources({{6, at_cycle(40), at_cycle(97), true}, {5, at_cycle(50), at_cycle(131), true}});
    EXPECT_EQ(core_run_until(at_cycle(30000), step != 0), 0);
    taken[step] = tp_accepts();
  }
  ASSERT_EQ(taken[0].size(), taken[1].size());
  EXPECT_GT(taken[0].size(), 500u);
  for (size_t k = 0; k < taken[0].size(); ++k) {
    ASSERT_EQ(taken[0][k].vector, taken[1][k].vector) << "entry " << k;
    ASSERT_EQ(taken[0][k].cycles, taken[1][k].cycles) << "entry " << k;
    ASSERT_EQ(taken[0][k].sp, taken[1][k].sp) << "entry " << k;
  }
  chip_deselect();
}

}  // namespace
