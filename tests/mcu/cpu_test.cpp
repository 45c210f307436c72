// One instruction per row: code placed in memory, the step run once, then every
// register, the whole memory, the cycle count and both output streams compared
// with the row. Rows that llvm-mc can express carry their source text, and one
// test checks the hand-written words against the assembler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "mcu/mcu.h"
#include "tests/mcu/machine.h"

namespace {

// Tests the processor one instruction at a time by running cpu_step on a prepared machine and
// comparing the state it leaves. A row lists only what the step should change: registers and
// memory are copied just before it, the row's changes are laid over the copies, and anything else
// that moved is a failure. Machine state is global, so each row begins with machine_clear and sets
// PC and SP before its own values. The same rows feed a second test, which checks the instruction
// words instead of running them.
constexpr uint16_t C = SR_C, Z = SR_Z, N = SR_N, V = SR_V;
// An address in flash, so an instruction that writes near its own code is refused unless the row
// opens the gate through FCTL1.
constexpr uint16_t CODE = 0xC000;
// In RAM, with room on both sides: the first push lands at 0x09FE and a pop reads from 0x0A00 up.
constexpr uint16_t STACK = 0x0A00;

// A register number and its value. PC, SP and SR are numbers too, so they share the lists with
// plain ones such as 5.
struct Reg {
  int r;
  uint16_t v;
};
// Two bytes, the low one at addr. To describe a single byte a row gives the word around it:
// {0x0300, 0xAB00} puts 0xAB at 0x0301.
struct Word {
  uint16_t addr;
  uint16_t v;
};

// Rows name the fields they need and the defaults stand for the rest. Designated initialisers have
// to follow the order of declaration, so moving a field here means reordering it in the rows as
// well.
struct CpuRow {
  const char* name;
  // Left null where a row has only raw words, as the undefined opcodes do; such a row is run but
  // skipped by the assembler check.
  const char* text = nullptr;   // assembles to the leading code words
  uint16_t at = CODE;           // where the code is and PC starts
  // May hold more than the instruction. In symbolic_source the third word is the data that 2(pc)
  // reads: the base is the address of the offset word, 0xC002, so the operand is at 0xC004.
  std::vector<uint16_t> code = {};
  // Some rows load R3, whose content counts only in certain places: as a source register it reads
  // as 0, yet add r4, r3 turns its 5 into 6, and 4(r3) as a destination starts from the stored
  // 0x0300.
  std::vector<Reg> regs = {};        // before; SP starts at STACK
  // Holds device state as well as operands. IFG1 starts as 0xC0 where a read of 0x0076 should
  // clear bit 0x40, which proves that the read took place: even a mov.b to 0x0076 clears it,
  // because the destination is read before it is written.
  std::vector<Word> mem = {};        // before
  // A register that is not listed must come out unchanged, SR included, so rows whose flags stay
  // as they were omit it. Jump targets count words from the next instruction: 0x2003 at 0xC000
  // holds offset 3 and goes to 0xC002 + 6 = 0xC008.
  std::vector<Reg> regs_after = {};  // changed registers; PC is always given
  // The stack rows show when SP moves. A push stores at 0x0A00 - 2 = 0x09FE, and for 4(r1) SP has
  // already moved when the operand is read, so the value comes from 0x09FE + 4 = 0x0A02. Yet push
  // sp stores the old 0x0A00.
  std::vector<Word> mem_after = {};  // changed words
  // Operand work counts even if the opcode is then rejected: the undefined word 0x0000 costs 0,
  // but 0x12F5, which still steps R5 on, costs 1. Writing to PC costs extra: a branch to an
  // immediate address takes 3 cycles, while an immediate into an ordinary register takes 2.
  uint32_t cycles = 0;
  // In access messages the number before the colon is PC at that moment, so it tells how many
  // words had been fetched: C002 with none after the opcode, C004 with one, C006 with two.
  // Undefined opcodes are reported with their own address and the word itself.
  const char* err = "";
  // Receives both what the program sends, such as the A written to 0x0077, and the {PC=F000} text
  // that comes with a reset.
  const char* out = "";
  // A reset happens inside the instruction, and the rest of the instruction still runs. In
  // call_whose_push_resets the push hits 0x0120 and SR ends at 0, yet PC ends at the call target
  // 0x8000 and not at the reset vector.
  bool reset = false;           // the CPU was reset: 0x0000-0x01FF cleared
};

void PrintTo(const CpuRow& row, std::ostream* os) { *os << row.name; }

class Cpu : public ::testing::TestWithParam<CpuRow> {};

TEST_P(Cpu, Step) {
  const CpuRow& row = GetParam();
  machine_clear();
  // PC and SP get their defaults before the row's registers are applied, so a row can override
  // either.
  reg[PC] = row.at;
  reg[SP] = STACK;
  for (const Reg& r : row.regs) reg[r.r] = r.v;
  // The code goes to row.at rather than to reg[PC], which odd_pc_rounded_down has just set to
  // 0xC001.
  poke_words(row.at, row.code);
  for (const Word& w : row.mem) mem_set_word(w.addr, w.v);
  uint16_t want_regs[16];
  // Copies sizeof reg bytes into sixteen words, so reg must not grow beyond that size. Because the
  // copy predates the step, each unlisted register is checked for staying the same.
  std::memcpy(want_regs, reg, sizeof reg);
  for (const Reg& r : row.regs_after) want_regs[r.r] = r.v;
  std::vector<uint8_t> want_mem = memory_copy();
  // A row states only that a reset happened, and the 512 cleared bytes are filled in here. This
  // comes ahead of mem_after, so a word listed in that area would win.
  if (row.reset) std::memset(want_mem.data(), 0, 0x200);
  for (const Word& w : row.mem_after) {
    want_mem[w.addr] = static_cast<uint8_t>(w.v);
    // The cast wraps the second byte of a word at 0xFFFF round to 0x0000; without it the index
    // would be 0x10000, beyond the last address.
    want_mem[static_cast<uint16_t>(w.addr + 1)] = static_cast<uint8_t>(w.v >> 8);
  }

  cpu_step();

  // The suffix names the register, since the loop's expression is the same for all sixteen.
  for (int r = 0; r < 16; ++r) EXPECT_EQ(reg[r], want_regs[r]) << "R" << r;
  EXPECT_EQ(memory_diff(want_mem), "");
  // The global count is compared as it stands, which makes it the cost of this one step only if it
  // was zero beforehand.
  EXPECT_EQ(cycles, row.cycles);
  EXPECT_EQ(memcon_take_err(), row.err);
  EXPECT_EQ(memcon_take_out(), row.out);
}

// Several rows fix details that are easy to upset. mov.b @r5+ adds 1 to its register, but with SP
// or PC the step is 2. Results aimed at a constant are dropped: 0x1013 rotates the constant 1,
// sets Z and C and leaves R3 alone. Address sums wrap at 16 bits, so 0x400 on 0xFF00 reads 0x0300.
// A result written to SR replaces the flags of the operation, so 0x0104 + 1 stays 0x0105. PC as a
// destination has already passed the source word: add #0x100, pc gives 0xC004 + 0x100 = 0xC104.
const CpuRow cpu_rows[] = {
    // Jumps.
    {.name = "jmp_to_itself", .text = "jmp .", .code = {0x3FFF}, .regs_after = {{PC, CODE}},
     .cycles = 2},
    {.name = "jmp_offset_zero", .text = "jmp .+2", .code = {0x3C00},
     .regs_after = {{PC, CODE + 2}}, .cycles = 2},
    {.name = "jnz_taken", .text = "jnz .+8", .code = {0x2003}, .regs_after = {{PC, CODE + 8}},
     .cycles = 2},
    {.name = "jnz_not_taken", .text = "jnz .+8", .code = {0x2003}, .regs = {{SR, Z}},
     .regs_after = {{PC, CODE + 2}}, .cycles = 2},
    {.name = "jz_taken", .text = "jz .+8", .code = {0x2403}, .regs = {{SR, Z}},
     .regs_after = {{PC, CODE + 8}}, .cycles = 2},
    {.name = "jnc_taken", .text = "jnc .+8", .code = {0x2803}, .regs = {{SR, Z | N | V}},
     .regs_after = {{PC, CODE + 8}}, .cycles = 2},
    {.name = "jc_not_taken", .text = "jc .+8", .code = {0x2C03}, .regs = {{SR, Z | N | V}},
     .regs_after = {{PC, CODE + 2}}, .cycles = 2},
    {.name = "jn_taken", .text = "jn .+8", .code = {0x3003}, .regs = {{SR, N}},
     .regs_after = {{PC, CODE + 8}}, .cycles = 2},
    {.name = "jge_taken_n_and_v", .text = "jge .+8", .code = {0x3403}, .regs = {{SR, N | V}},
     .regs_after = {{PC, CODE + 8}}, .cycles = 2},
    {.name = "jge_not_taken_n", .text = "jge .+8", .code = {0x3403}, .regs = {{SR, N}},
     .regs_after = {{PC, CODE + 2}}, .cycles = 2},
    {.name = "jl_taken_v", .text = "jl .+8", .code = {0x3803}, .regs = {{SR, V}},
     .regs_after = {{PC, CODE + 8}}, .cycles = 2},
    {.name = "jl_not_taken", .text = "jl .+8", .code = {0x3803}, .regs = {{SR, C | Z}},
     .regs_after = {{PC, CODE + 2}}, .cycles = 2},
    {.name = "jmp_back_wraps", .text = "jmp .-1022", .at = 0x0200, .code = {0x3E00},
     .regs_after = {{PC, 0xFE02}}, .cycles = 2},
    {.name = "jmp_forward_wraps", .text = "jmp .+1024", .at = 0xFFFC, .code = {0x3DFF},
     .regs_after = {{PC, 0x03FC}}, .cycles = 2},

    // Double-operand format.
    {.name = "mov_register", .text = "mov r4, r5", .code = {0x4405}, .regs = {{4, 0x1234}},
     .regs_after = {{PC, CODE + 2}, {5, 0x1234}}, .cycles = 1},
    {.name = "mov_b_clears_high_byte", .text = "mov.b r4, r5", .code = {0x4445},
     .regs = {{4, 0x1234}, {5, 0xFFFF}}, .regs_after = {{PC, CODE + 2}, {5, 0x0034}},
     .cycles = 1},
    {.name = "mov_b_minus_one", .text = "mov.b #-1, r5", .code = {0x4375},
     .regs_after = {{PC, CODE + 2}, {5, 0x00FF}}, .cycles = 1},
    {.name = "mov_zero_to_r3", .text = "mov #0, r3", .code = {0x4303}, .regs = {{3, 0x5555}},
     .regs_after = {{PC, CODE + 2}, {3, 0}}, .cycles = 1},
    {.name = "r3_source_is_zero", .text = "mov r3, r5", .code = {0x4305},
     .regs = {{3, 0x5555}, {5, 0x1111}}, .regs_after = {{PC, CODE + 2}, {5, 0}}, .cycles = 1},
    {.name = "ret", .text = "ret", .code = {0x4130}, .mem = {{STACK, 0xC100}},
     .regs_after = {{PC, 0xC100}, {SP, STACK + 2}}, .cycles = 3},
    {.name = "pc_source", .text = "mov pc, r5", .code = {0x4005},
     .regs_after = {{PC, CODE + 2}, {5, CODE + 2}}, .cycles = 1},
    {.name = "symbolic_source", .text = "mov 2(pc), r5", .code = {0x4015, 0x0002, 0xBEEF},
     .regs_after = {{PC, CODE + 4}, {5, 0xBEEF}}, .cycles = 3},
    {.name = "absolute_destination_read_then_written", .text = "mov r5, &0x0200",
     .code = {0x4582, 0x0200}, .regs = {{5, 0xABCD}}, .mem = {{0x0200, 0x1111}},
     .regs_after = {{PC, CODE + 4}}, .mem_after = {{0x0200, 0xABCD}}, .cycles = 3},
    {.name = "destination_read_clears_receive_flag", .text = "mov.b #0x12, &0x0076",
     .code = {0x40F2, 0x0012, 0x0076}, .mem = {{IFG1, 0x00C0}}, .regs_after = {{PC, CODE + 6}},
     .mem_after = {{IFG1, 0x0080}, {U0RXBUF, 0x0012}}, .cycles = 4},
    {.name = "indexed_sp_source_not_adjusted", .text = "mov 4(sp), r5", .code = {0x4115, 0x0004},
     .mem = {{STACK + 2, 0x2222}, {STACK + 4, 0x7777}},
     .regs_after = {{PC, CODE + 4}, {5, 0x7777}}, .cycles = 3},
    {.name = "autoinc_byte_adds_one", .text = "mov.b @r5+, r6", .code = {0x4576},
     .regs = {{5, 0x0301}}, .mem = {{0x0300, 0xAB00}},
     .regs_after = {{PC, CODE + 2}, {5, 0x0302}, {6, 0x00AB}}, .cycles = 2},
    {.name = "autoinc_sp_byte_adds_two", .text = "mov.b @sp+, r6", .code = {0x4176},
     .mem = {{STACK, 0x12AB}}, .regs_after = {{PC, CODE + 2}, {SP, STACK + 2}, {6, 0x00AB}},
     .cycles = 2},
    {.name = "immediate_byte_adds_two", .code = {0x4076, 0x1234},
     .regs_after = {{PC, CODE + 4}, {6, 0x0034}}, .cycles = 2},
    {.name = "indirect_pc_reads_next_word", .text = "mov @pc, r5", .code = {0x4025, 0xBEEF},
     .regs_after = {{PC, CODE + 2}, {5, 0xBEEF}}, .cycles = 2},
    {.name = "sr_source", .text = "mov sr, r5", .code = {0x4205}, .regs = {{SR, 0x0103}},
     .regs_after = {{PC, CODE + 2}, {5, 0x0103}}, .cycles = 1},
    {.name = "indexed_address_wraps", .text = "mov 0x400(r5), r6", .code = {0x4516, 0x0400},
     .regs = {{5, 0xFF00}}, .mem = {{0x0300, 0x7788}},
     .regs_after = {{PC, CODE + 4}, {6, 0x7788}}, .cycles = 3},
    {.name = "add_overflow", .text = "add r4, r5", .code = {0x5405},
     .regs = {{4, 0x0001}, {5, 0x7FFF}}, .regs_after = {{PC, CODE + 2}, {5, 0x8000}, {SR, N | V}},
     .cycles = 1},
    {.name = "add_b_carry_zero_overflow", .text = "add.b r4, r5", .code = {0x5445},
     .regs = {{4, 0x0080}, {5, 0x1280}},
     .regs_after = {{PC, CODE + 2}, {5, 0x0000}, {SR, C | Z | V}}, .cycles = 1},
    {.name = "add_to_sr_overwrites_flags", .text = "add #1, sr", .code = {0x5312},
     .regs = {{SR, 0x0104}}, .regs_after = {{PC, CODE + 2}, {SR, 0x0105}}, .cycles = 1},
    {.name = "addc_uses_carry", .text = "addc r4, r5", .code = {0x6405},
     .regs = {{4, 1}, {5, 2}, {SR, C}}, .regs_after = {{PC, CODE + 2}, {5, 4}, {SR, 0}},
     .cycles = 1},
    {.name = "subc_without_carry", .text = "subc r4, r5", .code = {0x7405},
     .regs = {{4, 1}, {5, 5}}, .regs_after = {{PC, CODE + 2}, {5, 3}, {SR, C}}, .cycles = 1},
    {.name = "sub_borrow", .text = "sub r4, r5", .code = {0x8405}, .regs = {{4, 1}, {5, 0}},
     .regs_after = {{PC, CODE + 2}, {5, 0xFFFF}, {SR, N}}, .cycles = 1},
    {.name = "sub_overflow", .text = "sub r4, r5", .code = {0x8405},
     .regs = {{4, 0xFFFF}, {5, 0x7FFF}}, .regs_after = {{PC, CODE + 2}, {5, 0x8000}, {SR, N | V}},
     .cycles = 1},
    {.name = "cmp_writes_nothing", .text = "cmp r4, r5", .code = {0x9405},
     .regs = {{4, 0x1234}, {5, 0x1234}}, .regs_after = {{PC, CODE + 2}, {SR, Z | C}},
     .cycles = 1},
    {.name = "cmp_memory_destination", .text = "cmp #5, 0(r4)", .code = {0x90B4, 0x0005, 0x0000},
     .regs = {{4, 0x0300}}, .mem = {{0x0300, 5}}, .regs_after = {{PC, CODE + 6}, {SR, Z | C}},
     .cycles = 3},
    {.name = "cmp_pc_destination", .text = "cmp r4, pc", .code = {0x9400},
     .regs = {{4, CODE + 2}}, .regs_after = {{PC, CODE + 2}, {SR, Z | C}}, .cycles = 1},
    {.name = "dadd_b", .text = "dadd.b r4, r5", .code = {0xA445}, .regs = {{4, 0x01}, {5, 0x99}},
     .regs_after = {{PC, CODE + 2}, {5, 0}, {SR, C | Z}}, .cycles = 1},
    {.name = "dadd_word", .text = "dadd r4, r5", .code = {0xA405},
     .regs = {{4, 0x0001}, {5, 0x9999}}, .regs_after = {{PC, CODE + 2}, {5, 0}, {SR, C | Z}},
     .cycles = 1},
    {.name = "bit_b_writes_nothing", .text = "bit.b #8, r5", .code = {0xB275},
     .regs = {{5, 0x0008}}, .regs_after = {{PC, CODE + 2}, {SR, C}}, .cycles = 1},
    {.name = "bic_keeps_flags", .text = "bic #0x00ff, r5", .code = {0xC035, 0x00FF},
     .regs = {{5, 0x1234}, {SR, 0x0107}}, .regs_after = {{PC, CODE + 4}, {5, 0x1200}},
     .cycles = 2},
    {.name = "bis_b_clears_high_byte", .text = "bis.b #1, r5", .code = {0xD355},
     .regs = {{5, 0xFF00}}, .regs_after = {{PC, CODE + 2}, {5, 0x0001}}, .cycles = 1},
    {.name = "xor_both_negative", .text = "xor r4, r5", .code = {0xE405},
     .regs = {{4, 0x8000}, {5, 0x8000}}, .regs_after = {{PC, CODE + 2}, {5, 0}, {SR, Z | V}},
     .cycles = 1},
    {.name = "and_b_immediate", .text = "and.b #0x0f, r5", .code = {0xF075, 0x000F},
     .regs = {{5, 0x12F3}}, .regs_after = {{PC, CODE + 4}, {5, 0x0003}, {SR, C}}, .cycles = 2},
    {.name = "branch_immediate", .text = "br #0xc100", .code = {0x4030, 0xC100},
     .regs_after = {{PC, 0xC100}}, .cycles = 3},
    {.name = "branch_to_odd_address", .text = "br #0xc101", .code = {0x4030, 0xC101},
     .regs_after = {{PC, 0xC101}}, .cycles = 3},
    {.name = "add_constant_to_pc", .text = "add #4, pc", .code = {0x5220},
     .regs_after = {{PC, CODE + 6}, {SR, N}}, .cycles = 2},
    {.name = "pc_destination_after_source_word", .text = "add #0x100, pc",
     .code = {0x5030, 0x0100}, .regs_after = {{PC, CODE + 4 + 0x100}, {SR, N}}, .cycles = 3},
    {.name = "symbolic_destination_in_flash_refused", .text = "mov #0x1111, 6(pc)",
     .code = {0x40B0, 0x1111, 0x0006}, .regs_after = {{PC, CODE + 6}}, .cycles = 4,
     .err = "Flash write is not enabled! (C006:C00A)\n"},
    {.name = "symbolic_destination_base_is_its_word", .text = "mov #0x1111, 0x100(pc)",
     .at = 0x0400, .code = {0x40B0, 0x1111, 0x0100}, .regs_after = {{PC, 0x0406}},
     .mem_after = {{0x0504, 0x1111}}, .cycles = 4},
    {.name = "indexed_destination_r3_base", .text = "mov r5, 4(r3)", .code = {0x4583, 0x0004},
     .regs = {{3, 0x0300}, {5, 0x4242}}, .regs_after = {{PC, CODE + 4}},
     .mem_after = {{0x0304, 0x4242}}, .cycles = 3},
    {.name = "r3_destination_register", .text = "add r4, r3", .code = {0x5403},
     .regs = {{3, 5}, {4, 1}}, .regs_after = {{PC, CODE + 2}, {3, 6}}, .cycles = 1},
    {.name = "indexed_source_odd_address", .text = "mov 1(r4), r5", .code = {0x4415, 0x0001},
     .regs = {{4, 0x0300}}, .mem = {{0x0300, 0x5678}},
     .regs_after = {{PC, CODE + 4}, {5, 0x5678}}, .cycles = 3,
     .err = "Unaligned 16-bit read access! (C004:0301)\n"},
    {.name = "absolute_word_read_of_8bit_register", .text = "mov &0x0076, r5",
     .code = {0x4215, 0x0076}, .mem = {{IFG1, 0x00C0}, {U0RXBUF, 0x2161}},
     .regs_after = {{PC, CODE + 4}, {5, 0x2161}}, .mem_after = {{IFG1, 0x0080}}, .cycles = 3,
     .err = "16-bit read access to 8-bit register! (C004:0076)\n"},
    {.name = "add_to_indexed_memory", .text = "add r4, 2(r5)", .code = {0x5485, 0x0002},
     .regs = {{4, 5}, {5, 0x0300}}, .mem = {{0x0302, 0x0010}}, .regs_after = {{PC, CODE + 4}},
     .mem_after = {{0x0302, 0x0015}}, .cycles = 3},
    {.name = "indexed_to_indexed", .text = "mov 2(r4), 4(r5)", .code = {0x4495, 0x0002, 0x0004},
     .regs = {{4, 0x0300}, {5, 0x0400}}, .mem = {{0x0302, 0xCAFE}},
     .regs_after = {{PC, CODE + 6}}, .mem_after = {{0x0404, 0xCAFE}}, .cycles = 5},
    {.name = "byte_to_odd_memory", .text = "add.b #1, 0(r5)", .code = {0x53D5, 0x0000},
     .regs = {{5, 0x0301}}, .mem = {{0x0300, 0xFF11}},
     .regs_after = {{PC, CODE + 4}, {SR, C | Z}}, .mem_after = {{0x0300, 0x0011}}, .cycles = 3},
    {.name = "word_to_odd_destination", .text = "mov r4, 1(r5)", .code = {0x4485, 0x0001},
     .regs = {{4, 0xABCD}, {5, 0x0300}}, .mem = {{0x0300, 0x1111}},
     .regs_after = {{PC, CODE + 4}}, .mem_after = {{0x0300, 0xABCD}}, .cycles = 3,
     .err = "Unaligned 16-bit read access! (C004:0301)\n"
            "Unaligned 16-bit write access! (C004:0301)\n"},
    {.name = "flash_write_with_wrt", .text = "mov r4, &0xc100", .code = {0x4482, 0xC100},
     .regs = {{4, 0x1234}}, .mem = {{FCTL1, 0x9640}}, .regs_after = {{PC, CODE + 4}},
     .mem_after = {{0xC100, 0x1234}}, .cycles = 3},
    {.name = "u0txbuf_sends", .text = "mov.b r5, &0x0077", .code = {0x45C2, 0x0077},
     .regs = {{5, 0x0141}}, .regs_after = {{PC, CODE + 4}},
     .mem_after = {{IFG1, 0x0080}, {U0RXBUF, 0x4100}}, .cycles = 3, .out = "A"},
    {.name = "wdt_violation_resets_mid_instruction", .text = "mov #0x80, &0x0120",
     .code = {0x40B2, 0x0080, 0x0120}, .regs = {{SR, 0x0107}},
     .mem = {{WDTCTL, 0x6980}, {IFG1, 0x00C0}},
     .regs_after = {{PC, TEST_RESET_VECTOR}, {SR, 0}}, .cycles = 4,
     .err = "WDT key violation! (C006)\n", .out = "{PC=F000}", .reset = true},
    {.name = "byte_write_to_wdtctl", .text = "mov.b r5, &0x0120", .code = {0x45C2, 0x0120},
     .regs = {{5, 0x005A}}, .regs_after = {{PC, TEST_RESET_VECTOR}}, .cycles = 3,
     .err = "8-bit read access to 16-bit register! (C004:0120)\n"
            "8-bit write access to 16-bit register! (C004:0120)\n"
            "WDT key violation! (C004)\n",
     .out = "{PC=F000}", .reset = true},
    {.name = "wdt_password", .text = "mov #0x5a80, &0x0120", .code = {0x40B2, 0x5A80, 0x0120},
     .regs_after = {{PC, CODE + 6}}, .mem_after = {{WDTCTL, 0x6980}}, .cycles = 4},
    {.name = "odd_pc_rounded_down", .at = CODE, .code = {0x4405}, .regs = {{PC, CODE + 1}, {4, 7}},
     .regs_after = {{PC, CODE + 2}, {5, 7}}, .cycles = 1, .err = "PC is not aligned!\n"},

    // Single-operand format.
    {.name = "rrc_b_register", .text = "rrc.b r5", .code = {0x1045},
     .regs = {{5, 0x1201}, {SR, C}}, .regs_after = {{PC, CODE + 2}, {5, 0x0080}, {SR, C | N}},
     .cycles = 1},
    {.name = "rra_register", .text = "rra r5", .code = {0x1105}, .regs = {{5, 0x8001}},
     .regs_after = {{PC, CODE + 2}, {5, 0xC000}, {SR, C | N}}, .cycles = 1},
    {.name = "swpb_keeps_flags", .text = "swpb r5", .code = {0x1085},
     .regs = {{5, 0x1234}, {SR, 0x0107}}, .regs_after = {{PC, CODE + 2}, {5, 0x3412}},
     .cycles = 1},
    {.name = "sxt_negative", .text = "sxt r5", .code = {0x1185}, .regs = {{5, 0x1280}},
     .regs_after = {{PC, CODE + 2}, {5, 0xFF80}, {SR, N | C}}, .cycles = 1},
    {.name = "sxt_zero", .text = "sxt r5", .code = {0x1185}, .regs = {{5, 0xFF00}, {SR, C}},
     .regs_after = {{PC, CODE + 2}, {5, 0}, {SR, Z}}, .cycles = 1},
    {.name = "rrc_pc_register", .text = "rrc pc", .code = {0x1000},
     .regs_after = {{PC, (CODE + 2) >> 1}}, .cycles = 2},
    {.name = "rrc_indexed_sp_adjusted", .text = "rrc 2(r1)", .code = {0x1011, 0x0002},
     .mem = {{STACK, 0x0002}, {STACK + 2, 0x0F0F}}, .regs_after = {{PC, CODE + 4}},
     .mem_after = {{STACK, 0x0001}}, .cycles = 4},
    {.name = "rrc_immediate_writes_to_its_word", .code = {0x1030, 0x0002},
     .regs = {{SR, C}}, .regs_after = {{PC, CODE + 4}, {SR, N}}, .cycles = 3,
     .err = "Flash write is not enabled! (C004:C002)\n"},
    {.name = "push_indexed_sp_adjusted", .code = {0x1211, 0x0004},
     .mem = {{STACK + 2, 0xABCD}, {STACK + 4, 0x1111}},
     .regs_after = {{PC, CODE + 4}, {SP, STACK - 2}}, .mem_after = {{STACK - 2, 0xABCD}},
     .cycles = 4},
    {.name = "push_constant_zero", .text = "push #0", .code = {0x1203}, .regs = {{3, 0x4444}},
     .mem = {{STACK - 2, 0xFFFF}}, .regs_after = {{PC, CODE + 2}, {SP, STACK - 2}},
     .mem_after = {{STACK - 2, 0x0000}}, .cycles = 2},
    {.name = "push_sp_before_decrement", .text = "push sp", .code = {0x1201},
     .regs_after = {{PC, CODE + 2}, {SP, STACK - 2}}, .mem_after = {{STACK - 2, STACK}},
     .cycles = 2},
    {.name = "push_b_zero_high_byte", .text = "push.b r5", .code = {0x1245},
     .regs = {{5, 0x1234}}, .mem = {{STACK - 2, 0xFFFF}},
     .regs_after = {{PC, CODE + 2}, {SP, STACK - 2}}, .mem_after = {{STACK - 2, 0x0034}},
     .cycles = 2},
    {.name = "push_b_autoinc_adds_one", .code = {0x1275}, .regs = {{5, 0x0301}},
     .mem = {{0x0300, 0x7700}}, .regs_after = {{PC, CODE + 2}, {SP, STACK - 2}, {5, 0x0302}},
     .mem_after = {{STACK - 2, 0x0077}}, .cycles = 3},
    {.name = "push_odd_sp", .text = "push r5", .code = {0x1205},
     .regs = {{SP, STACK + 1}, {5, 0x5555}}, .regs_after = {{PC, CODE + 2}, {SP, STACK - 2}},
     .mem_after = {{STACK - 2, 0x5555}}, .cycles = 2, .err = "SP is not aligned! (C002)\n"},
    {.name = "push_into_flash_refused", .text = "push r5", .code = {0x1205},
     .regs = {{SP, 0x0000}}, .regs_after = {{PC, CODE + 2}, {SP, 0xFFFE}}, .cycles = 2,
     .err = "Flash write is not enabled! (C002:FFFE)\n"},
    {.name = "pop_wraps", .text = "mov @sp+, r5", .code = {0x4135}, .regs = {{SP, 0xFFFE}},
     .regs_after = {{PC, CODE + 2}, {SP, 0x0000}, {5, TEST_RESET_VECTOR}}, .cycles = 2},
    {.name = "call_immediate", .text = "call #0x8000", .code = {0x12B0, 0x8000},
     .regs_after = {{PC, 0x8000}, {SP, STACK - 2}}, .mem_after = {{STACK - 2, CODE + 4}},
     .cycles = 3},
    {.name = "call_register", .text = "call r5", .code = {0x1285}, .regs = {{5, 0x9000}},
     .regs_after = {{PC, 0x9000}, {SP, STACK - 2}}, .mem_after = {{STACK - 2, CODE + 2}},
     .cycles = 2},
    {.name = "call_absolute", .text = "call &0x0300", .code = {0x1292, 0x0300},
     .mem = {{0x0300, 0xA000}}, .regs_after = {{PC, 0xA000}, {SP, STACK - 2}},
     .mem_after = {{STACK - 2, CODE + 4}}, .cycles = 4},
    {.name = "call_indexed_sp_adjusted", .code = {0x1291, 0x0002}, .mem = {{STACK, 0xB000}},
     .regs_after = {{PC, 0xB000}, {SP, STACK - 2}}, .mem_after = {{STACK - 2, CODE + 4}},
     .cycles = 4},
    {.name = "call_whose_push_resets", .text = "call #0x8000", .code = {0x12B0, 0x8000},
     .regs = {{SP, 0x0122}, {SR, 0x0107}}, .regs_after = {{PC, 0x8000}, {SP, 0x0120}, {SR, 0}},
     .cycles = 3, .err = "WDT key violation! (C004)\n", .out = "{PC=F000}", .reset = true},
    {.name = "reti", .text = "reti", .code = {0x1300},
     .mem = {{STACK, 0x0107}, {STACK + 2, 0xC100}},
     .regs_after = {{PC, 0xC100}, {SP, STACK + 4}, {SR, 0x0107}}, .cycles = 5},
    {.name = "reti_odd_sp", .text = "reti", .code = {0x1300}, .regs = {{SP, STACK + 1}},
     .mem = {{STACK, 0x0101}, {STACK + 2, 0xC100}},
     .regs_after = {{PC, 0xC100}, {SP, STACK + 4}, {SR, 0x0101}}, .cycles = 5,
     .err = "SP is not aligned! (C002)\n"},
    {.name = "reti_indirect_operand_fetched", .code = {0x1325}, .regs = {{5, 0x0076}},
     .mem = {{IFG1, 0x00C0}, {STACK, 0x0001}, {STACK + 2, 0xC200}},
     .regs_after = {{PC, 0xC200}, {SP, STACK + 4}, {SR, 0x0001}},
     .mem_after = {{IFG1, 0x0080}}, .cycles = 6,
     .err = "16-bit read access to 8-bit register! (C002:0076)\n"},
    {.name = "rrc_constant_one_dropped", .code = {0x1013}, .regs = {{3, 0x4444}},
     .regs_after = {{PC, CODE + 2}, {SR, Z | C}}, .cycles = 2},
    {.name = "rra_constant_eight_dropped", .code = {0x1132}, .regs = {{SR, 0x00F9}},
     .regs_after = {{PC, CODE + 2}, {SR, 0x00F8}}, .cycles = 2},
    {.name = "swpb_constant_minus_one_dropped", .code = {0x10B3}, .regs = {{3, 0x1234}},
     .regs_after = {{PC, CODE + 2}}, .cycles = 2},
    {.name = "rrc_r3_result_in_r3", .code = {0x1003}, .regs = {{3, 0x0004}, {SR, C}},
     .regs_after = {{PC, CODE + 2}, {3, 0x8000}, {SR, N}}, .cycles = 1},
    {.name = "swpb_b_undefined", .code = {0x10C5}, .regs = {{5, 0x1234}},
     .regs_after = {{PC, CODE + 2}}, .cycles = 0, .err = "Udefined instruction! (C000: 10C5)\n"},
    {.name = "undefined_single_indexed_fetches", .code = {0x10D5, 0x0010},
     .regs = {{5, 0x0066}}, .mem = {{IFG1, 0x00C0}}, .regs_after = {{PC, CODE + 4}},
     .mem_after = {{IFG1, 0x0080}}, .cycles = 2, .err = "Udefined instruction! (C000: 10D5)\n"},
    {.name = "undefined_call_b_autoinc", .code = {0x12F5}, .regs = {{5, 0x0301}},
     .regs_after = {{PC, CODE + 2}, {5, 0x0302}}, .cycles = 1,
     .err = "Udefined instruction! (C000: 12F5)\n"},
    {.name = "undefined_reti_b", .code = {0x1340}, .mem = {{STACK, 0x0107}},
     .regs_after = {{PC, CODE + 2}}, .cycles = 0, .err = "Udefined instruction! (C000: 1340)\n"},
    {.name = "undefined_word_zero", .code = {0x0000}, .regs_after = {{PC, CODE + 2}},
     .cycles = 0, .err = "Udefined instruction! (C000: 0000)\n"},
    {.name = "undefined_word_1400", .code = {0x1400, 0x0000}, .regs_after = {{PC, CODE + 2}},
     .cycles = 0, .err = "Udefined instruction! (C000: 1400)\n"},
};

// ValuesIn makes one test for each array element, with a full name such as Cpu/Cpu.Step/ret, so a
// single row can be run by filtering on its name.
INSTANTIATE_TEST_SUITE_P(Cpu, Cpu, ::testing::ValuesIn(cpu_rows),
                         [](const ::testing::TestParamInfo<CpuRow>& row) {
                           return std::string(row.param.name);
                         });

// The hand-written words of the rows are what the assembler makes of the
// rows' text.
TEST(CpuEncodings, RowsMatchTheAssembler) {
  // pieces and rows grow together, so the words at index i of the result belong to rows[i].
  std::vector<std::string> pieces;
  std::vector<const CpuRow*> rows;
  for (const CpuRow& row : cpu_rows) {
    if (row.text == nullptr) continue;
    pieces.push_back(row.text);
    // The pointer stays valid because cpu_rows is a constant array that lives as long as the
    // program.
    rows.push_back(&row);
  }
  std::vector<std::vector<uint16_t>> words;
  std::string error;
  bool available = false;
  // One call hands over all the texts and is expected to bring back one list of words for each.
  if (!assemble(pieces, &words, &error, &available)) {
    // Where the assembler is not available the test is skipped, with the reason as its message; an
    // assembler that is available but does not succeed makes the test fail.
    if (!available) GTEST_SKIP() << error;
    FAIL() << error;
  }
  // Fatal, because the loop below uses one index for both vectors and would read past the end of
  // words if it were shorter.
  ASSERT_EQ(words.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<uint16_t>& code = rows[i]->code;
    // The assembled words may be fewer than the row's, as code can go on with data:
    // symbolic_source assembles to two words and carries three. They may not be more, because
    // std::equal with three iterators reads as many words from code as the assembler gave and
    // would run off a shorter vector.
    ASSERT_LE(words[i].size(), code.size()) << rows[i]->name;
    // Only the leading words are compared, so in that row 0x4015 and 0x0002 are checked and 0xBEEF
    // is not.
    EXPECT_TRUE(std::equal(words[i].begin(), words[i].end(), code.begin()))
        << rows[i]->name << ": " << testing::PrintToString(words[i]);
  }
}

}  // namespace
