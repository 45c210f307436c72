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

constexpr unsigned ins_opcode(uint16_t w) { return w >> 12; }          // double operand
constexpr unsigned ins_src(uint16_t w) { return (w >> 8) & 0xF; }
constexpr unsigned ins_ad(uint16_t w) { return (w >> 7) & 1; }
constexpr unsigned ins_bw(uint16_t w) { return (w >> 6) & 1; }
constexpr unsigned ins_as(uint16_t w) { return (w >> 4) & 3; }
constexpr unsigned ins_dst(uint16_t w) { return w & 0xF; }
constexpr unsigned ins_op1(uint16_t w) { return (w >> 6) & 0xF; }     // single operand: opcode with B/W
constexpr unsigned ins_cond(uint16_t w) { return (w >> 10) & 7; }      // jump condition
constexpr int ins_offset(uint16_t w) {                                 // jump offset in words
  return static_cast<int>(w & 0x3FF) - ((w & 0x200) ? 0x400 : 0);
}

constexpr bool is_jump(uint16_t w) { return (w & 0xE000) == 0x2000; }
constexpr bool is_single(uint16_t w) { return (w & 0xFC00) == 0x1000; }
constexpr bool is_double(uint16_t w) { return w >= 0x4000; }

// Whether a source operand (mode as, register r) takes an extension word:
// indexed, symbolic and absolute (As 01, not R3) and immediate (As 11 on PC).
constexpr bool src_takes_ext(unsigned as, unsigned r) {
  return (as == 1 && r != 3) || (as == 3 && r == 0);
}
// Whether a destination (mode ad, register r) takes one: Ad 1, not R3.
constexpr bool dst_takes_ext(unsigned ad, unsigned r) { return ad == 1 && r != 3; }

// Length in bytes of a CALL word (w & 0xFF80 == 0x1280), 2 or 4.
constexpr unsigned call_length(uint16_t w) { return src_takes_ext(ins_as(w), ins_dst(w)) ? 4 : 2; }
constexpr bool is_call(uint16_t w) { return (w & 0xFF80) == 0x1280; }
