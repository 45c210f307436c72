// The block engine (cpu_run) against cpu_step: the same machine run as a
// series of cpu_run calls and as the same series done one cpu_step at a time
// with cpu_run's stop rules must agree after every call, in the count, the
// registers and the cycles, and at the end in memory and in the text of both
// streams. Programs that rewrite themselves, write or erase flash, reset the
// CPU in the middle of a block or meet breakpoints set in decoded code; then
// random images. Every case runs twice: with the block engine alone and with
// the translator (mcu/jit.h), which then translates each block at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "mcu/decode.h"
#include "mcu/io.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

struct Outcome {
  std::vector<uint64_t> ran;
  std::vector<std::vector<uint16_t>> regs;
  std::vector<uint64_t> cycles;
  std::vector<uint8_t> memory;
  std::string out, err;
};

std::vector<uint8_t> stops(0x10000, 0);

// cpu_run's contract, one cpu_step at a time.
uint64_t step_run(uint64_t max, uint8_t mask) {
  uint64_t n = 0;
  while (n < max) {
    if (n > 0 && (reg[PC] == 0xFFFF || reg[PC] < 0x0200 || (stops[reg[PC]] & mask) != 0)) break;
    cpu_step();
    ++n;
  }
  return n;
}

// Between calls: the place for a test to change stop flags or memory.
using Between = std::function<void(unsigned call)>;

Outcome run(const std::function<void()>& load, const std::vector<uint64_t>& sizes, uint8_t mask,
            bool engine, const Between& between) {
  std::fill(stops.begin(), stops.end(), 0);
  load();
  Outcome o;
  for (unsigned c = 0; c < sizes.size(); ++c) {
    if (between) between(c);
    o.ran.push_back(engine ? cpu_run(sizes[c], stops.data(), mask) : step_run(sizes[c], mask));
    o.regs.emplace_back(reg, reg + 16);
    o.cycles.push_back(cycles);
  }
  o.memory = memory_copy();
  o.out = memcon_take_out();
  o.err = memcon_take_err();
  return o;
}

std::string compare(const Outcome& a, const Outcome& b) {
  for (size_t c = 0; c < a.ran.size(); ++c) {
    std::string text;
    if (a.ran[c] != b.ran[c]) {
      text += " count " + std::to_string(b.ran[c]) + " (step " + std::to_string(a.ran[c]) + ")";
    }
    for (int r = 0; r < 16; ++r) {
      if (a.regs[c][r] != b.regs[c][r]) {
        text += " R" + std::to_string(r) + " " + std::to_string(b.regs[c][r]) + " (step " +
                std::to_string(a.regs[c][r]) + ")";
      }
    }
    if (a.cycles[c] != b.cycles[c]) text += " cycles";
    if (!text.empty()) return "after call " + std::to_string(c) + ":" + text;
  }
  std::string text;
  if (a.memory != b.memory) text += " memory";
  if (a.out != b.out) text += " out '" + b.out + "' (step '" + a.out + "')";
  if (a.err != b.err) text += " err '" + b.err + "' (step '" + a.err + "')";
  return text;
}

// Call sizes: all 1000, all 1, a mix that puts chunk edges everywhere.
const std::vector<std::vector<uint64_t>> size_patterns = {
    std::vector<uint64_t>(4, 1000),
    std::vector<uint64_t>(300, 1),
    {3, 1, 7, 2, 13, 5, 1, 1, 8, 21, 4, 1000, 9, 1, 2, 3, 100, 6, 1, 1000},
};

// Runs both ways with every size pattern; returns the step's outcome with the
// mix (the last pattern) for the caller's own checks.
Outcome check_alike(const std::function<void()>& load, uint8_t mask = 0x01,
                    const Between& between = nullptr) {
  Outcome last;
  for (size_t p = 0; p < size_patterns.size(); ++p) {
    const Outcome step = run(load, size_patterns[p], mask, false, between);
    const Outcome engine = run(load, size_patterns[p], mask, true, between);
    EXPECT_EQ(compare(step, engine), "") << "size pattern " << p;
    last = step;
  }
  return last;
}

// Puts the engine of the case in place; false (the case is skipped) when the
// build has no translator.
bool use_engine(EngineKind kind) {
  if (engine_missing(kind)) return false;
  machine_use_engine(kind);
  return true;
}

// The cases without a table of their own, once per engine.
class EngineRuns : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    if (!use_engine(GetParam())) GTEST_SKIP() << "this build has no translator";
  }
  void TearDown() override { machine_use_engine(ENGINE_DEFAULT); }
};

const auto both_engines = ::testing::Values(ENGINE_BLOCKS, ENGINE_TRANSLATOR);
std::string engine_case_name(const ::testing::TestParamInfo<EngineKind>& p) {
  return engine_name(p.param);
}

constexpr uint16_t RAM_CODE = 0x0400;
constexpr uint16_t FLASH_CODE = 0xC000;

struct Program {
  const char* name;
  uint16_t at;
  std::vector<uint16_t> code;
  std::vector<std::pair<int, uint16_t>> regs_after;  // of the step, after the last call
  const char* err;                                   // of the step, whole run
  // At TEST_RESET_VECTOR: inc r9, then a jump to itself, unless a row has
  // other words for it.
  std::vector<uint16_t> at_reset = {0x5319, 0x3FFF};
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class EngineProgram : public ::testing::TestWithParam<std::tuple<Program, EngineKind>> {
 protected:
  void SetUp() override {
    if (!use_engine(std::get<1>(GetParam()))) GTEST_SKIP() << "this build has no translator";
  }
  void TearDown() override { machine_use_engine(ENGINE_DEFAULT); }
};

TEST_P(EngineProgram, RunsAsTheStepDoes) {
  const Program& p = std::get<0>(GetParam());
  auto load = [&] {
    machine_clear();
    poke_words(p.at, p.code);
    poke_words(TEST_RESET_VECTOR, p.at_reset);
    reg[PC] = p.at;
    reg[SP] = 0x0A00;
  };
  const Outcome step = check_alike(load);
  for (const auto& [r, v] : p.regs_after) EXPECT_EQ(step.regs.back()[r], v) << "R" << r;
  if (p.err != nullptr) {
    EXPECT_EQ(step.err, p.err);
  }
}

// Words: 0x4303 nop, 0x5315 inc r5, 0x5316 inc r6, 0x3FFF jmp $, 0x4300 br #0
// (mov #0, pc).
INSTANTIATE_TEST_SUITE_P(
    Engine, EngineProgram,
    ::testing::Combine(::testing::Values(
        // mov #0x5315, &0x0406 rewrites the nop right after it into inc r5.
        Program{"rewrites_the_next_instruction", RAM_CODE,
                {0x40B2, 0x5315, 0x0406, 0x4303, 0x5316, 0x3FFF},
                {{5, 1}, {6, 1}, {PC, 0x040A}}, ""},
        // A loop of 100 that rewrites its own add #1, r5 into add #2, r5 on the
        // first pass: mov #2, &0x0404 (the immediate).
        Program{"rewrites_itself_in_a_loop", RAM_CODE,
                {0x4036, 0x0064,          // mov #100, r6
                 0x5035, 0x0001,          // add #1, r5 (its immediate at 0x0406)
                 0x43A2, 0x0406,          // mov #2, &0x0406
                 0x8316, 0x23FA,          // dec r6; jnz back to the add
                 0x3FFF},
                {{5, 199}, {6, 0}}, ""},
        // A CALL whose push overwrites the instruction after the call site.
        Program{"push_over_decoded_code", RAM_CODE,
                {0x4031, 0x040A,          // mov #0x040a, sp: the push lands at 0x0408
                 0x12B0, 0x0410,          // call #0x0410
                 0x5316, 0x4303,          // inc r6, overwritten with 0x0408 (undefined)
                 0x3FFF, 0x4303,
                 0x5315, 0x4130},         // 0x0410: inc r5; ret
                {{5, 1}, {6, 0}}, "Udefined instruction! (0408: 0408)\n"},
        // Flash written through the controller over code that already ran.
        Program{"flash_write_over_decoded_code", FLASH_CODE,
                {0x40B2, 0xA500, 0x012C,  // mov #0xa500, &FCTL3: unlock
                 0x40B2, 0xA540, 0x0128,  // mov #0xa540, &FCTL1: WRT
                 0x5316,                  // 0xC00C: inc r6
                 0x9305, 0x2403,          // cmp #0, r5; jz to the write
                 0x5315, 0x3FFF,          // inc r5; jmp $
                 0x4303,
                 0x40B2, 0x5315, 0xC00C,  // 0xC018: mov #0x5315, &0xC00C (inc r5)
                 0x3FF6},                 // jmp to 0xC00C
                {{5, 2}, {6, 1}}, ""},
        // A segment erase of the block that is running: the rest reads 0xFFFF.
        Program{"erase_of_the_running_block", FLASH_CODE,
                {0x40B2, 0xA500, 0x012C,  // unlock
                 0x40B2, 0xA502, 0x0128,  // ERASE
                 0x4382, 0xC000,          // clr &0xC000: erases 0xC000-0xC1FF
                 0x5315, 0x5315},
                {{5, 0}}, nullptr},
        // The watchdog resets the CPU in the middle of a block.
        Program{"watchdog_reset_mid_block", RAM_CODE,
                {0x5315, 0x4382, 0x0120, 0x5316, 0x3FFF},
                {{5, 1}, {6, 0}, {9, 1}}, "WDT key violation! (0406)\n"},
        // A flash key violation by a CALL's push: PC is the target all the same.
        Program{"flash_key_reset_in_a_push", RAM_CODE,
                {0x4031, 0x012A,          // mov #0x012a, sp: the push goes to FCTL1
                 0x12B0, 0x0410,          // call #0x0410
                 0x3FFF, 0x4303, 0x4303, 0x4303,
                 0x5315, 0x3FFF},         // 0x0410: inc r5; jmp $
                {{5, 1}}, "Flash key violation! (0408)\n"},
        // Register reads the engine makes itself (IFG1, a 16-bit register)
        // beside those the bus must see: U0RXBUF clears URXIFG0, and a byte of
        // a 16-bit register is a breach.
        Program{"peripheral_reads", RAM_CODE,
                {0x40F2, 0x0040, 0x0002,  // mov.b #0x40, &IFG1
                 0x4255, 0x0002,          // mov.b &IFG1, r5
                 0x4256, 0x0076,          // mov.b &U0RXBUF, r6
                 0x4257, 0x0002,          // mov.b &IFG1, r7
                 0x4218, 0x0120,          // mov &WDTCTL, r8
                 0x425A, 0x0120,          // mov.b &WDTCTL, r10
                 0x3FFF},
                {{5, 0x40}, {6, 0}, {7, 0}, {PC, 0x041A}},
                "8-bit read access to 16-bit register! (041A:0120)\n"},
        // An odd branch target, undefined words and a word read from the
        // peripheral area inside blocks.
        Program{"odd_pc_and_undefined_words", RAM_CODE,
                {0x4030, 0x0407,          // br #0x0407
                 0x0000,                  // undefined (0x0404)
                 0x0123,                  // undefined (0x0406): runs after the odd PC
                 0x4215, 0x0000,          // mov &0x0000, r5: a word from 8-bit space
                 0x10C5,                  // swpb.b r5: undefined
                 0x3FFF},
                {{PC, 0x040E}}, nullptr},
        // Delay loops (dec r5; jnz $-2), run many turns at once: from 300,
        // then with add #-1 from 5.
        Program{"delay_loop", RAM_CODE,
                {0x4035, 0x012C, 0x8315, 0x23FE, 0x5316,
                 0x4035, 0x0005, 0x5335, 0x23FE, 0x5316, 0x3FFF},
                {{5, 0}, {6, 2}, {SR, 0}}, ""},
        // RETI, DADD, SR and R3 as destinations.
        Program{"rare_instructions", RAM_CODE,
                {0x4035, 0x0099,          // mov #0x99, r5
                 0xA315,                  // dadd #1, r5
                 0xD232,                  // bis #8, sr
                 0x4303,                  // nop (mov #0, r3)
                 0x4316,                  // mov #1, r6
                 0x1230, 0x0416,          // push #0x0416
                 0x1202,                  // push sr
                 0x1300,                  // reti
                 0x3FFF, 0x5316, 0x3FFF}, // 0x0416: inc r6
                {{5, 0x0100}, {6, 2}}, ""},
        // A routine that replaces its return address: RET goes elsewhere
        // than the host's prediction.
        Program{"return_address_replaced", RAM_CODE,
                {0x4031, 0x0A00,          // mov #0x0a00, sp
                 0x12B0, 0x0410,          // call #0x0410
                 0x5315, 0x3FFF,          // inc r5 (not reached); jmp $
                 0x5316, 0x3FFF,          // 0x040C: inc r6; jmp $
                 0x40B1, 0x040C, 0x0000,  // 0x0410: mov #0x040c, 0(sp)
                 0x4130},                 // ret
                {{5, 0}, {6, 1}}, ""},
        // Recursion 300 calls deep, deeper than the host keeps frames for.
        Program{"recursion_300_deep", RAM_CODE,
                {0x4031, 0x0A00,          // mov #0x0a00, sp
                 0x4034, 0x012C,          // mov #300, r4
                 0x12B0, 0x0410,          // call #0x0410
                 0x3FFF, 0x4303,          // jmp $
                 0x8314,                  // 0x0410: dec r4
                 0x2402,                  // jz 0x0418
                 0x12B0, 0x0410,          // call #0x0410
                 0x5315, 0x4130},         // 0x0418: inc r5; ret
                {{4, 0}, {5, 300}, {SP, 0x0A00}}, ""},
        // Carries through chains of two-word arithmetic: ADDC and SUBC after
        // an addition, a subtraction, a compare and RRA.
        Program{"carry_chains", RAM_CODE,
                {0x4034, 0xFFFF,          // mov #0xffff, r4
                 0x4315,                  // mov #1, r5
                 0x5314, 0x6305,          // inc r4; adc r5
                 0x8314, 0x7305,          // dec r4; sbc r5
                 0x9304, 0x6305,          // tst r4; adc r5
                 0x5404, 0x6505,          // rla r4; rlc r5
                 0x5314, 0x1104, 0x6306,  // inc r4; rra r4; adc r6
                 0x3FFF},
                {{4, 0xFFFF}, {5, 5}, {6, 1}}, ""},
        // RET without a CALL, in a loop: no host frame to return through.
        Program{"return_without_a_call", RAM_CODE,
                {0x4031, 0x0A00,          // mov #0x0a00, sp
                 0x1230, 0x040C,          // 0x0404: push #0x040c
                 0x4130,                  // ret
                 0x5315,                  // inc r5 (not reached)
                 0x5316, 0x3FFA},         // 0x040C: inc r6; jmp 0x0404
                {{5, 0}, {SP, 0x0A00}}, ""},
        // Returns that the engine's ring of return addresses predicts wrong,
        // or that land on code changed since their CALL. Each call site runs
        // more than once, so that its return block is decoded when it calls.
        // Every other pass the routine replaces its return address.
        Program{"return_address_replaced_on_later_calls", RAM_CODE,
                {0x4224,                  // mov #4, r4
                 0x12B0, 0x0412,          // 0x0402: call #0x0412
                 0x5315,                  // inc r5
                 0x8314, 0x23FB,          // 0x0408: dec r4; jnz 0x0402
                 0x3FFF,                  // jmp $
                 0x5316, 0x3FFB,          // 0x040E: inc r6; jmp 0x0408
                 0xB314, 0x2403,          // 0x0412: bit #1, r4; jz 0x041C
                 0x40B1, 0x040E, 0x0000,  // mov #0x040e, 0(sp)
                 0x4130},                 // 0x041C: ret
                {{4, 0}, {5, 2}, {6, 2}, {SP, 0x0A00}}, ""},
        // Every other pass the inner routine pops its own return address and
        // returns to its caller's caller.
        Program{"return_address_popped", RAM_CODE,
                {0x4224,                  // mov #4, r4
                 0x12B0, 0x040E,          // 0x0402: call #0x040e
                 0x5315,                  // inc r5
                 0x8314, 0x23FB,          // dec r4; jnz 0x0402
                 0x3FFF,                  // jmp $
                 0x12B0, 0x0416,          // 0x040E: call #0x0416
                 0x5316, 0x4130,          // inc r6; ret
                 0xB314, 0x2401,          // 0x0416: bit #1, r4; jz 0x041C
                 0x413F,                  // pop r15
                 0x4130},                 // 0x041C: ret
                {{4, 0}, {5, 4}, {6, 2}, {SP, 0x0A00}}, ""},
        // Every other pass the innermost of three routines puts SP back to
        // the outermost one's frame (as longjmp does) and returns from there.
        Program{"stack_pointer_set_back", RAM_CODE,
                {0x4224,                  // mov #4, r4
                 0x12B0, 0x040E,          // 0x0402: call #0x040e
                 0x5315,                  // inc r5
                 0x8314, 0x23FB,          // dec r4; jnz 0x0402
                 0x3FFF,                  // jmp $
                 0x410A,                  // 0x040E: mov sp, r10
                 0x12B0, 0x0418,          // call #0x0418
                 0x5316, 0x4130,          // inc r6; ret
                 0x12B0, 0x0420,          // 0x0418: call #0x0420
                 0x5317, 0x4130,          // inc r7; ret
                 0xB314, 0x2401,          // 0x0420: bit #1, r4; jz 0x0426
                 0x4A01,                  // mov r10, sp
                 0x4130},                 // 0x0426: ret
                {{4, 0}, {5, 4}, {6, 2}, {7, 2}, {SP, 0x0A00}}, ""},
        // On the last pass the routine rewrites the instruction it returns
        // to: inc r5 becomes inc r6.
        Program{"return_into_rewritten_code", RAM_CODE,
                {0x4034, 0x0003,          // mov #3, r4
                 0x12B0, 0x0410,          // 0x0404: call #0x0410
                 0x5315,                  // 0x0408: inc r5
                 0x8314, 0x23FB,          // dec r4; jnz 0x0404
                 0x3FFF,                  // jmp $
                 0x9314, 0x2003,          // 0x0410: cmp #1, r4; jnz 0x041A
                 0x40B2, 0x5316, 0x0408,  // mov #0x5316, &0x0408
                 0x4130},                 // 0x041A: ret
                {{4, 0}, {5, 2}, {6, 1}, {SP, 0x0A00}}, ""},
        // On the second pass the routine (at TEST_RESET_VECTOR) erases the
        // flash segment it returns to: the erased words (and.b @r15+,
        // -1(r15), harmless on RAM) run up to the next segment.
        Program{"return_into_erased_flash", 0xC1E8,
                {0x403F, 0x0300,          // mov #0x0300, r15
                 0x4324, 0x4303,          // mov #2, r4; nop
                 0x12B0, 0xF000,          // 0xC1F0: call #0xf000
                 0x5315,                  // 0xC1F4: inc r5
                 0x8314, 0x23FB,          // dec r4; jnz 0xc1f0
                 0x3FFF, 0x4303, 0x4303,  // jmp $; nop; nop
                 0x5317, 0x3FFF},         // 0xC200: inc r7; jmp $
                {{4, 0}, {5, 1}, {7, 1}, {PC, 0xC202}}, "",
                {0x9314, 0x2009,          // 0xF000: cmp #1, r4; jnz 0xf016
                 0x40B2, 0xA500, 0x012C,  // mov #0xa500, &FCTL3: unlock
                 0x40B2, 0xA502, 0x0128,  // mov #0xa502, &FCTL1: ERASE
                 0x4382, 0xC000,          // clr &0xc000: erases 0xC000-0xC1FF
                 0x4304,                  // clr r4
                 0x4130}},                // 0xF016: ret
        // On the last pass the watchdog resets the CPU inside the routine;
        // the code at the reset vector returns through the routine's frame,
        // which the reset keeps.
        Program{"reset_inside_a_call", RAM_CODE,
                {0x4034, 0x0003,          // mov #3, r4
                 0x12B0, 0x0410,          // 0x0404: call #0x0410
                 0x5315,                  // inc r5
                 0x8314, 0x23FB,          // dec r4; jnz 0x0404
                 0x3FFF,                  // jmp $
                 0x9314, 0x2002,          // 0x0410: cmp #1, r4; jnz 0x0418
                 0x4382, 0x0120,          // clr &WDTCTL: a key violation
                 0x4130},                 // 0x0418: ret
                {{4, 0}, {5, 3}, {9, 1}, {SP, 0x0A00}}, "WDT key violation! (0418)\n",
                {0x5319, 0x4130}},        // inc r9; ret
        // Four rounds of recursion 40 calls deep, deeper than the ring, from
        // two call sites (every third level from the first).
        Program{"recursion_deeper_than_the_ring", RAM_CODE,
                {0x4228,                  // mov #4, r8
                 0x4034, 0x0028,          // 0x0402: mov #40, r4
                 0x4037, 0x0003,          // mov #3, r7
                 0x12B0, 0x0414,          // call #0x0414
                 0x8318, 0x23F8,          // dec r8; jnz 0x0402
                 0x3FFF,                  // jmp $
                 0x8314, 0x240B,          // 0x0414: dec r4; jz 0x042E
                 0x8317, 0x2006,          // dec r7; jnz 0x0428
                 0x4037, 0x0003,          // mov #3, r7
                 0x12B0, 0x0414,          // call #0x0414
                 0x5315, 0x3C03,          // inc r5; jmp 0x042E
                 0x12B0, 0x0414,          // 0x0428: call #0x0414
                 0x5316,                  // inc r6
                 0x4130},                 // 0x042E: ret
                {{4, 0}, {5, 52}, {6, 104}, {8, 0}, {SP, 0x0A00}}, ""}),
        both_engines),
    [](const ::testing::TestParamInfo<std::tuple<Program, EngineKind>>& p) {
      return std::string(std::get<0>(p.param).name) + "_" + engine_name(std::get<1>(p.param));
    });

// A stop flag set between calls at an instruction in the middle of a block
// that already ran: the engine stops there exactly, with every mask bit.
TEST_P(EngineRuns, StopsAtFlagsSetInDecodedBlocks) {
  const std::vector<uint16_t> loop = {0x5315, 0x5316, 0x5317, 0x5318, 0x3FFB};  // 4 incs, jmp
  for (const uint8_t mask : {0x01, 0x02, 0x80}) {
    auto load = [&] {
      machine_clear();
      poke_words(RAM_CODE, loop);
      reg[PC] = RAM_CODE;
    };
    const Outcome step = check_alike(load, mask, [&](unsigned call) {
      if (call == 1) stops[RAM_CODE + 4] = mask;      // the third inc
      if (call == 3) stops[RAM_CODE + 4] = 0x40;      // another bit: no stop
      if (call == 5) stops[RAM_CODE + 6] = 0xFF;
    });
    // Stops end calls early: the mix then ran fewer than it asked for.
    uint64_t total = 0, asked = 0;
    for (uint64_t n : step.ran) total += n;
    for (uint64_t n : size_patterns.back()) asked += n;
    EXPECT_LT(total, asked) << "mask " << int(mask);
  }
}

// A delay loop from 0 turns 65,536 times; runs of any size end inside it
// where the step ends.
TEST_P(EngineRuns, DelayLoopFromZero) {
  auto load = [] {
    machine_clear();
    poke_words(RAM_CODE, {0x4305, 0x8315, 0x23FE, 0x5316, 0x3FFF});  // clr r5; dec; jnz; inc r6
    reg[PC] = RAM_CODE;
  };
  for (const std::vector<uint64_t>& sizes :
       {std::vector<uint64_t>{200000}, std::vector<uint64_t>{131071, 3, 1},
        std::vector<uint64_t>(140, 1000), std::vector<uint64_t>{2, 77777, 4095, 4096, 4097, 60000}}) {
    const Outcome step = run(load, sizes, 0x01, false, nullptr);
    const Outcome engine = run(load, sizes, 0x01, true, nullptr);
    EXPECT_EQ(compare(step, engine), "");
    if (sizes.size() == 1) {
      EXPECT_EQ(step.ran[0], 200000u);
      EXPECT_EQ(step.regs[0][6], 1);
      EXPECT_EQ(step.cycles[0], 1 + 65536 * 3 + 1 + (200000 - 131074) * 2);
    }
  }
}

// An instruction whose extension word lies past 0xFFFF, reached by a branch.
TEST_P(EngineRuns, ExtensionWordPastTheEnd) {
  auto load = [] {
    machine_clear();
    poke_words(RAM_CODE, {0x4030, 0xFFFC});  // br #0xfffc
    poke_words(0xFFFC, {0x4303, 0x4035});    // nop; mov #N, r5 with N at 0x0000
    memory[0x0000] = 0x34;
    reg[PC] = RAM_CODE;
  };
  // The first call of the mix (3 instructions) ends there, below RAM; the
  // later ones go on in the peripheral area, first instruction by instruction.
  const Outcome step = check_alike(load);
  EXPECT_EQ(step.ran[0], 3u);
  EXPECT_EQ(step.regs[0][5], 0x0034);
  EXPECT_EQ(step.regs[0][PC], 0x0002);
  EXPECT_EQ(step.err.rfind("16-bit read access to 8-bit register! (0002:0000)\n", 0), 0u);
}

// Random words in RAM with registers pointing into RAM: whatever the words do,
// the engine does the same. The images hold mostly double-operand words with
// register and indexed operands, so that long blocks, self-modification and
// peripheral accesses all come up. Every other image counts the F1xx's
// cycles.
TEST_P(EngineRuns, RandomImagesRunAlike) {
  const uint64_t refused = jit_stats.refused, blocks = jit_stats.blocks;
  std::mt19937 rng(12345);
  int failures = 0;
  for (int image = 0; image < 300 && failures < 5; ++image) {
    std::vector<uint16_t> words(256);
    for (auto& w : words) {
      const unsigned kind = rng() % 8;
      w = static_cast<uint16_t>(rng());
      if (kind < 4) w = static_cast<uint16_t>(0x4000 | (w & 0xBFFF));             // double
      else if (kind == 4) w = static_cast<uint16_t>(0x2000 | (w & 0x1FFF));       // jump
      else if (kind == 5) w = static_cast<uint16_t>(0x1000 | (w & 0x03FF));       // single
      else if (kind == 6) w = static_cast<uint16_t>(0x0200 + (w & 0x0DFE));       // an address
    }
    std::vector<uint16_t> regs(16);
    for (auto& r : regs) r = static_cast<uint16_t>(0x0200 + (rng() & 0x0DFE));
    const uint16_t at = image % 3 == 0 ? 0xC000 : RAM_CODE;
    cycle_model = image % 2 == 0 ? CYCLES_PLAIN : CYCLES_F1XX;
    auto load = [&] {
      machine_clear();
      cpu_code_changed();
      poke_words(at, words);
      for (int r = 1; r < 16; ++r) reg[r] = regs[r];
      reg[SR] = regs[SR] & 0x0107;
      reg[PC] = at;
    };
    for (size_t p = 0; p < size_patterns.size(); ++p) {
      const Outcome step = run(load, size_patterns[p], 0x01, false, nullptr);
      const Outcome engine = run(load, size_patterns[p], 0x01, true, nullptr);
      const std::string diff = compare(step, engine);
      if (!diff.empty() && failures++ < 5) {
        ADD_FAILURE() << "image " << image << " size pattern " << p << ":" << diff;
      }
    }
  }
  cycle_model = CYCLES_PLAIN;
  cpu_code_changed();
  EXPECT_EQ(failures, 0);
  // The translator took the images itself, every block it met.
  EXPECT_EQ(jit_stats.refused, refused);
  if (GetParam() == ENGINE_TRANSLATOR) {
    EXPECT_GT(jit_stats.blocks, blocks + 1000);
  }
}

// A profile's execution counts: random images as above, run in chunks of
// odd sizes with the counts on, count each address exactly as often as the
// step runs it, also where blocks end early (stores into code, peripherals);
// every other image with the F1xx's cycles.
TEST_P(EngineRuns, CountsEveryExecutedInstruction) {
  const uint64_t blocks = jit_stats.blocks;
  std::mt19937 rng(2024);
  std::vector<uint64_t> counts(0x10000), expected(0x10000);
  int failures = 0;
  for (int image = 0; image < 100 && failures < 3; ++image) {
    std::vector<uint16_t> words(256);
    for (auto& w : words) {
      const unsigned kind = rng() % 8;
      w = static_cast<uint16_t>(rng());
      if (kind < 4) w = static_cast<uint16_t>(0x4000 | (w & 0xBFFF));
      else if (kind == 4) w = static_cast<uint16_t>(0x2000 | (w & 0x1FFF));
      else if (kind == 5) w = static_cast<uint16_t>(0x1000 | (w & 0x03FF));
      else if (kind == 6) w = static_cast<uint16_t>(0x0200 + (w & 0x0DFE));
    }
    std::vector<uint16_t> regs(16);
    for (auto& r : regs) r = static_cast<uint16_t>(0x0200 + (rng() & 0x0DFE));
    const uint16_t at = image % 3 == 0 ? 0xC000 : RAM_CODE;
    cycle_model = image % 2 == 0 ? CYCLES_PLAIN : CYCLES_F1XX;
    auto load = [&] {
      machine_clear();
      cpu_code_changed();
      poke_words(at, words);
      for (int r = 1; r < 16; ++r) reg[r] = regs[r];
      reg[SR] = regs[SR] & 0x0107;
      reg[PC] = at;
    };
    constexpr uint64_t N = 4000;
    auto out_of_bounds = [] { return reg[PC] == 0xFFFF || reg[PC] < 0x0200; };
    load();
    std::fill(expected.begin(), expected.end(), 0);
    for (uint64_t n = 0; n < N && !out_of_bounds(); ++n) {
      ++expected[reg[PC]];
      cpu_step();
    }
    load();
    std::fill(counts.begin(), counts.end(), 0);
    cpu_code_changed();
    cpu_exec_counts = counts.data();
    for (uint64_t n = 0, chunk = 1; n < N && !out_of_bounds(); chunk = chunk * 7 % 61 + 1)
      n += cpu_run(std::min(chunk, N - n), nullptr, 0);
    cpu_exec_collect();
    cpu_code_changed();
    cpu_exec_counts = nullptr;
    if (counts != expected && failures++ < 3) {
      for (uint32_t a = 0; a < 0x10000; ++a) {
        if (counts[a] != expected[a]) {
          ADD_FAILURE() << "image " << image << ": address " << std::hex << a << std::dec << " counted "
                        << counts[a] << " times, run " << expected[a] << " times";
          break;
        }
      }
    }
  }
  cycle_model = CYCLES_PLAIN;
  cpu_code_changed();
  EXPECT_EQ(failures, 0);
  if (GetParam() == ENGINE_TRANSLATOR) {
    EXPECT_GT(jit_stats.blocks, blocks + 100);
  }
}

// With a device's memory map (RAM to 0x09FF, vacant to 0x0BFF, boot ROM,
// information memory, flash), a hot loop that stores and loads through a
// pointer walking out of RAM gets the bus's diagnostics at every access, as
// one cpu_step at a time does.
TEST_P(EngineRuns, PointerLeavingTheDevicesRamKeepsItsDiagnostics) {
  io_active = true;
  io_page_reset();
  io_page_map(0x0200, 0x09FF, PAGE_RAM);
  io_page_map(0x0C00, 0x0FFF, PAGE_BOOT);
  io_page_map(0x1000, 0x10FF, PAGE_INFO);
  io_page_map(0x1100, 0xFFFF, PAGE_FLASH);
  auto load = [] {
    machine_clear();
    poke_words(RAM_CODE, {0x4036, 0x0900,   // mov #0x0900, r6
                          0x4586, 0x0000,   // 1: mov r5, 0(r6)
                          0x5036, 0x0020,   // add #0x20, r6 (no wrap into the registers)
                          0x4627,           // mov @r6, r7
                          0x3FFA});         // jmp 1b
    reg[PC] = RAM_CODE;
  };
  const Outcome out = check_alike(load);
  io_active = false;
  io_page_reset();
  EXPECT_NE(out.err.find("Write access to vacant memory! (0408:0A00)"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("Read access to vacant memory! (040E:0A00)"), std::string::npos) << out.err;
}

// A loop of calls, where between calls the return address gets a stop flag
// and loses it again, and its instruction is replaced directly (as a
// debugger writes memory): returns stop there, then run the new code.
TEST_P(EngineRuns, ReturnsMeetStopsAndNewCodeBetweenCalls) {
  auto load = [] {
    machine_clear();
    poke_words(RAM_CODE, {0x12B0, 0x0408,   // call #0x0408
                          0x5315,           // 0x0404: inc r5
                          0x3FFC,           // jmp 0x0400
                          0x5316, 0x5317,   // 0x0408: inc r6; inc r7
                          0x4130});         // ret
    reg[PC] = RAM_CODE;
    reg[SP] = 0x0A00;
  };
  const Outcome step = check_alike(load, 0x01, [](unsigned call) {
    if (call % 5 == 1) stops[RAM_CODE + 4] = 0x01;
    if (call % 5 == 2) stops[RAM_CODE + 4] = 0;
    if (call == 3 || call == 13) {
      poke_words(RAM_CODE + 4, {call == 3 ? uint16_t{0x5318} : uint16_t{0x5315}});  // inc r8, inc r5
      cpu_code_changed();
    }
  });
  EXPECT_GT(step.regs.back()[8], 0);
  EXPECT_GT(step.regs.back()[5], 0);
  uint64_t total = 0, asked = 0;
  for (uint64_t n : step.ran) total += n;
  for (uint64_t n : size_patterns.back()) asked += n;
  EXPECT_LT(total, asked);
}

// A routine that runs through more blocks than the engine keeps (9000 jumps
// to the next word): the engine's tables start again while the call is
// open, and the return finds its caller's code decoded anew.
TEST_P(EngineRuns, ReturnAfterTheBlockTableFilledUp) {
  constexpr unsigned JUMPS = 9000;
  auto load = [] {
    machine_clear();
    poke_words(0x8000, {0x4324,            // mov #2, r4
                        0x12B0, 0x9000,    // 0x8002: call #0x9000
                        0x5315,            // inc r5
                        0x8314, 0x23FB,    // dec r4; jnz 0x8002
                        0x3FFF});          // jmp $
    poke_words(0x9000, std::vector<uint16_t>(JUMPS, 0x3C00));
    poke_words(0x9000 + 2 * JUMPS, {0x4130});  // ret
    reg[PC] = 0x8000;
    reg[SP] = 0x0A00;
  };
  const std::vector<uint64_t> sizes = {20000, 100};
  const Outcome step = run(load, sizes, 0x01, false, nullptr);
  const Outcome engine = run(load, sizes, 0x01, true, nullptr);
  EXPECT_EQ(compare(step, engine), "");
  EXPECT_EQ(step.regs[0][5], 2);
  EXPECT_EQ(step.regs[0][PC], 0x800C);
}

// Two tasks, each calling a routine in a loop on a stack of its own, and an
// interrupt between calls whose handler switches the stacks: returns come
// from the other task's calls. Without and with a device's memory map.
TEST_P(EngineRuns, InterruptsSwitchTasksInTheirCalls) {
  constexpr unsigned VECTOR = 4;
  auto load = [] {
    machine_clear();
    poke_words(RAM_CODE, {0x12B0, 0x0408,   // task A: call #0x0408
                          0x5315, 0x3FFC,   // inc r5; jmp 0x0400
                          0x5316, 0x4303,   // 0x0408: inc r6; nop
                          0x4303, 0x4130,   // nop; ret
                          0x12B0, 0x0418,   // 0x0410, task B: call #0x0418
                          0x5317, 0x3FFC,   // inc r7; jmp 0x0410
                          0x5318, 0x4303,   // 0x0418: inc r8; nop
                          0x4303, 0x4130,   // nop; ret
                          0x410C,           // 0x0420: mov sp, r12
                          0x4D01,           // mov r13, sp
                          0x4C0D,           // mov r12, r13
                          0x1300});         // reti
    poke_words(irq_vector_address(VECTOR), {0x0420});
    poke_words(0x08FC, {0x0000, 0x0410});   // task B's first frame: SR, PC
    reg[13] = 0x08FC;
    reg[SP] = 0x0A00;
    reg[PC] = RAM_CODE;
  };
  for (const bool device : {false, true}) {
    if (device) {
      io_active = true;
      io_page_reset();
      io_page_map(0x0200, 0x09FF, PAGE_RAM);
      io_page_map(0x1100, 0xFFFF, PAGE_FLASH);
    }
    // Not inside the handler: the interrupt does not nest.
    const Outcome step = check_alike(load, 0x01, [](unsigned call) {
      if (call % 4 == 2 && reg[PC] < 0x0420) cpu_interrupt(VECTOR);
    });
    io_active = false;
    io_page_reset();
    for (const int r : {5, 6, 7, 8}) EXPECT_GT(step.regs.back()[r], 0) << "R" << r << " device " << device;
  }
}

// An instruction at the end of a device's RAM whose extension word lies in
// vacant memory: its fetch gets the bus's diagnostic, as one cpu_step at a
// time does.
TEST_P(EngineRuns, ExtensionWordInVacantMemoryKeepsItsDiagnostic) {
  io_active = true;
  io_page_reset();
  io_page_map(0x0200, 0x09FF, PAGE_RAM);
  io_page_map(0x1100, 0xFFFF, PAGE_FLASH);
  auto load = [] {
    machine_clear();
    poke_words(0x09F8, {0x5315,           // inc r5
                        0x4303,           // nop
                        0x4303,           // nop
                        0x4030,           // br #(the word at 0x0A00)
                        0x09F8});         // (vacant memory that holds 0x09F8)
    reg[PC] = 0x09F8;
  };
  const Outcome out = check_alike(load);
  io_active = false;
  io_page_reset();
  EXPECT_NE(out.err.find("Read access to vacant memory! (0A02:0A00)"), std::string::npos) << out.err;
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineRuns, both_engines, engine_case_name);

// A counting loop in flash: 5 instructions, 7 cycles a turn.
void load_cycle_loop() {
  machine_clear();
  poke_words(FLASH_CODE, {0x4035, 0x03E8,   // mov #1000, r5
                          0x5036, 0x0003,   // add #3, r6
                          0x5607,           // add r6, r7
                          0x8315,           // dec r5
                          0x23FB,           // jnz back to the add
                          0x3FFF});
  reg[PC] = FLASH_CODE;
  reg[SP] = 0x0A00;
}

class TranslatorDeadline : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override {
    if (!use_engine(ENGINE_TRANSLATOR)) GTEST_SKIP() << "this build has no translator";
  }
  void TearDown() override {
    run_deadline = UINT64_MAX;
    machine_use_engine(ENGINE_DEFAULT);
  }
};

// Translated code stops at the first instruction boundary that reaches the
// deadline, never before and never after; what it ran is what the step runs.
TEST_P(TranslatorDeadline, NeverPassesTheDeadline) {
  const uint64_t deadline = GetParam();
  load_cycle_loop();
  uint16_t pc = reg[PC];
  uint32_t sr = reg[SR];
  uint64_t left = 100000, counted = 0;
  run_deadline = deadline;
  for (int k = 0; k < 1000; ++k) {
    const int j = jit_run(pc, sr, left, counted, counted, nullptr, 0, 1);
    if (j == JIT_NONE || j == JIT_LATER) break;
    ASSERT_EQ(j, JIT_RAN);
  }
  run_deadline = UINT64_MAX;
  const uint64_t ran = 100000 - left;
  std::vector<uint16_t> regs(reg, reg + 16);
  regs[PC] = pc;
  regs[SR] = static_cast<uint16_t>(sr);

  load_cycle_loop();
  uint64_t before_last = 0;
  for (uint64_t n = 0; n < ran; ++n) {
    before_last = cycles;
    cpu_step();
  }
  EXPECT_EQ(cycles, counted);
  if (ran > 0) {
    EXPECT_LT(before_last, deadline);
  }
  EXPECT_EQ(std::vector<uint16_t>(reg, reg + 16), regs);
  EXPECT_GE(counted, deadline);  // a block cut short takes it up to the deadline
}

INSTANTIATE_TEST_SUITE_P(Engine, TranslatorDeadline,
                         ::testing::Values(1, 2, 3, 4, 7, 8, 9, 100, 1001, 5000));

// Where translated code leaves for cpu_step in the middle of a block, SR is
// the step's, also when only that exit could see the flags of the
// instruction before it (a later one overwrites them). Each row sets up
// registers, then a flag-setting instruction, then the leaving one; "tst r8"
// and a jump to itself follow.
struct ExitRow {
  const char* name;
  std::vector<uint16_t> code;
};

void PrintTo(const ExitRow& row, std::ostream* os) { *os << row.name; }

class TranslatorExit : public ::testing::TestWithParam<ExitRow> {
 protected:
  void SetUp() override {
    if (!use_engine(ENGINE_TRANSLATOR)) GTEST_SKIP() << "this build has no translator";
  }
  void TearDown() override { machine_use_engine(ENGINE_DEFAULT); }
};

TEST_P(TranslatorExit, FlagsAtTheExitAreTheSteps) {
  auto load = [&] {
    machine_clear();
    std::vector<uint16_t> code = {0x4036, 0x0076,   // mov #U0RXBUF, r6
                                  0x4039, 0xC000,   // mov #0xc000, r9
                                  0x403B, 0x0300};  // mov #0x0300, r11
    code.insert(code.end(), GetParam().code.begin(), GetParam().code.end());
    code.insert(code.end(), {0x9308, 0x3FFF});      // tst r8; jmp $
    poke_words(FLASH_CODE, code);
    mem_set_word(0x0300, 0x8000);
    reg[PC] = FLASH_CODE;
    reg[SP] = 0x0A00;
  };
  load();
  uint16_t pc = reg[PC];
  uint32_t sr = reg[SR];
  uint64_t left = 1000, counted = 0;
  int j = JIT_NONE;
  for (int k = 0; k < 10 && j != JIT_STEP; ++k) j = jit_run(pc, sr, left, counted, counted, nullptr, 0, 1);
  ASSERT_EQ(j, JIT_STEP);
  std::vector<uint16_t> regs(reg, reg + 16);
  regs[PC] = pc;
  regs[SR] = static_cast<uint16_t>(sr);
  const uint64_t ran = 1000 - left;

  load();
  for (uint64_t n = 0; n < ran; ++n) cpu_step();
  EXPECT_EQ(std::vector<uint16_t>(reg, reg + 16), regs);
  EXPECT_EQ(cycles, counted);
  memcon_take_err();
}

// Words: 0x4667 mov.b @r6, r7 (a receive buffer: the bus must see it),
// 0x4789 0x0000 mov r7, 0(r9) (flash), 0x1207 push r7 with SP odd.
INSTANTIATE_TEST_SUITE_P(
    Engine, TranslatorExit,
    ::testing::Values(
        ExitRow{"inc_overflows", {0x4035, 0x7FFF, 0x5315, 0x4667}},
        ExitRow{"add_register_carries", {0x4335, 0x431A, 0x5A05, 0x4667}},
        ExitRow{"sub_borrows", {0x4315, 0x8325, 0x4667}},
        ExitRow{"cmp_equal", {0x4035, 0x0005, 0x9035, 0x0005, 0x4667}},
        ExitRow{"bit_of_the_sign", {0x4035, 0x8000, 0xB035, 0x8000, 0x4667}},
        ExitRow{"and_of_a_mask", {0x4035, 0x1234, 0xF035, 0xFF00, 0x4667}},
        ExitRow{"sxt_negative", {0x4035, 0x0080, 0x1185, 0x4667}},
        ExitRow{"add_byte_carries", {0x4035, 0x00FF, 0x5375, 0x4667}},
        ExitRow{"add_to_an_absolute_word", {0x43B2, 0x0300, 0x5392, 0x0300, 0x4667}},
        ExitRow{"add_from_memory", {0x4035, 0x8000, 0x5B25, 0x4667}},
        ExitRow{"sub_then_a_store_into_flash", {0x4315, 0x8325, 0x4789, 0x0000}},
        ExitRow{"cmp_then_a_push_with_sp_odd", {0x4031, 0x0A01, 0x9035, 0x0005, 0x1207}}),
    [](const ::testing::TestParamInfo<ExitRow>& p) { return std::string(p.param.name); });

// Code memory that fills up starts again, as often as needed, with the same
// results: 3000 blocks of two instructions in a ring through flash, run in
// 64 KiB of code memory (a real run has 4 MiB).
TEST(TranslatorCodeMemory, FullMemoryStartsAgain) {
  if (!use_engine(ENGINE_TRANSLATOR)) GTEST_SKIP() << "this build has no translator";
  const uint32_t limit = jit_code_limit;
  jit_code_limit = 64 << 10;
  constexpr unsigned BLOCKS = 3000;
  auto load = [] {
    machine_clear();
    std::vector<uint16_t> words;
    for (unsigned k = 0; k < BLOCKS; ++k) {
      words.push_back(0x5035);  // add #k, r5
      words.push_back(static_cast<uint16_t>(k));
      if (k + 1 < BLOCKS) {
        words.push_back(0x3C00);  // jmp to the next block
      } else {
        words.push_back(0x4030);  // br #0xa000
        words.push_back(0xA000);
      }
    }
    poke_words(0xA000, words);
    reg[PC] = 0xA000;
  };
  const uint64_t flushes = jit_stats.flushes;
  const Outcome step = run(load, {50000, 20000}, 0x01, false, nullptr);
  const Outcome engine = run(load, {50000, 20000}, 0x01, true, nullptr);
  EXPECT_EQ(compare(step, engine), "");
  EXPECT_GE(jit_stats.flushes, flushes + 4);
  jit_code_limit = limit;
  machine_use_engine(ENGINE_DEFAULT);
}

// While a debugger has watchpoints, no code is translated or run translated;
// once they are gone, the same run translates.
TEST(TranslatorWatch, StaysOutWhileWatchpointsExist) {
  if (!use_engine(ENGINE_TRANSLATOR)) GTEST_SKIP() << "this build has no translator";
  load_cycle_loop();
  const uint64_t blocks = jit_stats.blocks;
  watch_count = 1;
  EXPECT_EQ(cpu_run(1000, nullptr, 0), 1000u);
  EXPECT_EQ(jit_stats.blocks, blocks);
  watch_count = 0;
  EXPECT_EQ(cpu_run(1000, nullptr, 0), 1000u);
  EXPECT_GT(jit_stats.blocks, blocks);
  machine_use_engine(ENGINE_DEFAULT);
}

}  // namespace
