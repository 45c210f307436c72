// MSP430 instruction formats and their fields, shared by the CPU, the
// disassembler and the debugger.
//
// Jump (bits 15-13 = 001):
//   15 14 13 12 11 10  9 .............. 0
//  | 0  0  1 | cond   | signed word offset |
//
// Single operand (bits 15-10 = 000100):
//   15 ........... 10  9  8  7   6    5  4   3 .. 0
//  | 0 0 0 1 0 0     | opcode  | B/W | As  | reg    |
//
// Double operand (bits 15-12 = 0100..1111):
//   15 .. 12  11 .. 8   7    6    5  4   3 .. 0
//  | opcode | src reg | Ad | B/W | As  | dst reg |
#pragma once
#include <cstdint>

// Always inlined: the CPU calls these inside one very large function.
#define DECODE_FN [[gnu::always_inline]] constexpr

DECODE_FN unsigned ins_opcode(uint16_t w) { return w >> 12; }          // double operand
DECODE_FN unsigned ins_src(uint16_t w) { return (w >> 8) & 0xF; }
DECODE_FN unsigned ins_ad(uint16_t w) { return (w >> 7) & 1; }
DECODE_FN unsigned ins_bw(uint16_t w) { return (w >> 6) & 1; }
DECODE_FN unsigned ins_as(uint16_t w) { return (w >> 4) & 3; }
DECODE_FN unsigned ins_dst(uint16_t w) { return w & 0xF; }
// Single operand: the operation with the B/W bit.
DECODE_FN unsigned ins_op1(uint16_t w) { return (w >> 6) & 0xF; }
DECODE_FN unsigned ins_cond(uint16_t w) { return (w >> 10) & 7; }      // jump condition
DECODE_FN int ins_offset(uint16_t w) {                                 // jump offset in words
  return static_cast<int16_t>(static_cast<uint16_t>(w << 6)) >> 6;     // bits 9-0, sign-extended
}

DECODE_FN bool is_jump(uint16_t w) { return (w & 0xE000) == 0x2000; }
DECODE_FN bool is_single(uint16_t w) { return (w & 0xFC00) == 0x1000; }
DECODE_FN bool is_double(uint16_t w) { return w >= 0x4000; }

// Whether a source operand (mode as, register r) takes an extension word:
// indexed, symbolic and absolute (As 01, not R3) and immediate (As 11 on PC).
DECODE_FN bool src_takes_ext(unsigned as, unsigned r) {
  return (as == 1 && r != 3) || (as == 3 && r == 0);
}
// Whether the disassembler shows a destination (mode ad, register r) with an
// extension word: Ad 1, not R3. The CPU takes one for every Ad 1, X(R3) too.
DECODE_FN bool dst_takes_ext(unsigned ad, unsigned r) { return ad == 1 && r != 3; }

// Length in bytes of a CALL word (w & 0xFF80 == 0x1280), 2 or 4.
DECODE_FN unsigned call_length(uint16_t w) { return src_takes_ext(ins_as(w), ins_dst(w)) ? 4 : 2; }
DECODE_FN bool is_call(uint16_t w) { return (w & 0xFF80) == 0x1280; }
