// MSP430 instruction formats, their fields, operand classes and cycle
// tables: the one description of the instruction set, shared by the step, the
// block engine, the disassembler and the debugger.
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

#define DECODE_FN constexpr inline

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

// ---- operand classes -------------------------------------------------------

// Source of the double-operand format, or operand of the single-operand
// format, from As and the register.
enum : uint8_t {
  OPD_REG,        // Rn, SR included (and PC as a source of the double format)
  OPD_ZERO,       // #0: R3 with As 0; a single-operand result goes to R3
  OPD_CONST,      // #1 #2 #-1 (R3), #4 #8 (R2): no destination
  OPD_INDEXED,    // X(Rn), symbolic X(PC)
  OPD_ABSOLUTE,   // &X: X(SR)
  OPD_INDIRECT,   // @Rn, @PC included
  OPD_AUTOINC,    // @Rn+
  OPD_IMMEDIATE,  // #N: @PC+
  OPD_PC,         // PC in register mode, single-operand format only
  OPD_CLASSES
};

// Destination of the double-operand format, from Ad and the register.
enum : uint8_t {
  DST_REG,       // Rn, SR and R3 included
  DST_PC,        // PC in register mode
  DST_INDEXED,   // X(Rn), symbolic, X(R3) (base R3's content)
  DST_ABSOLUTE,  // &X
  DST_CLASSES
};

// The constant generator, indexed by 4 * (register is R3) + As.
constexpr uint16_t cg_constants[8] = {0, 0, 4, 8, 0, 1, 2, 0xFFFF};

DECODE_FN uint8_t operand_class(unsigned as, unsigned r, bool single) {
  if (r == 3) return as == 0 ? OPD_ZERO : OPD_CONST;
  if (r == 2 && as >= 2) return OPD_CONST;
  switch (as) {
    case 0: return single && r == 0 ? OPD_PC : OPD_REG;
    case 1: return r == 2 ? OPD_ABSOLUTE : OPD_INDEXED;
    case 2: return OPD_INDIRECT;
    default: return r == 0 ? OPD_IMMEDIATE : OPD_AUTOINC;
  }
}

DECODE_FN uint8_t dst_class(unsigned ad, unsigned r) {
  if (ad == 0) return r == 0 ? DST_PC : DST_REG;
  return r == 2 ? DST_ABSOLUTE : DST_INDEXED;
}

DECODE_FN bool operand_has_ext(unsigned cls) {
  return cls == OPD_INDEXED || cls == OPD_ABSOLUTE || cls == OPD_IMMEDIATE;
}
DECODE_FN bool dst_has_ext(unsigned dcls) { return dcls == DST_INDEXED || dcls == DST_ABSOLUTE; }

// ---- cycle tables ----------------------------------------------------------

// Two sets of tables: the plain chip's, and the F1xx's of the family's
// user's guide, which a device selects (every engine decodes through them).
enum : uint8_t { CYCLES_PLAIN, CYCLES_F1XX, CYCLE_MODELS };
extern uint8_t cycle_model;

// Single-operand format, by operand class and operation. An undefined
// operation costs only its operand fetch.
enum : uint8_t { CYC_DATA, CYC_PUSH, CYC_CALL, CYC_RETI, CYC_UNDEFINED };
constexpr uint8_t single_cycle_table[CYCLE_MODELS][OPD_CLASSES][5] = {
    {
        //                data PUSH CALL RETI undefined
        /* Rn        */ {1, 2, 2, 5, 0},
        /* #0        */ {1, 2, 2, 5, 0},
        /* #1 ... #8 */ {2, 2, 2, 5, 0},  // no destination: counted as memory
        /* X(Rn)     */ {4, 4, 4, 7, 2},
        /* &ADDR     */ {4, 4, 4, 7, 2},
        /* @Rn       */ {3, 3, 3, 6, 1},
        /* @Rn+      */ {3, 3, 3, 6, 1},
        /* #N        */ {3, 3, 3, 6, 1},
        /* PC        */ {2, 2, 2, 5, 0},
    },
    {
        // The F1xx: the constant generator counts as a register.
        //                data PUSH CALL RETI undefined
        /* Rn        */ {1, 3, 4, 5, 0},
        /* #0        */ {1, 3, 4, 5, 0},
        /* #1 ... #8 */ {1, 3, 4, 5, 0},
        /* X(Rn)     */ {4, 5, 5, 7, 2},
        /* &ADDR     */ {4, 5, 5, 7, 2},
        /* @Rn       */ {3, 4, 4, 6, 1},
        /* @Rn+      */ {3, 5, 5, 6, 1},
        /* #N        */ {3, 4, 5, 6, 1},
        /* PC        */ {2, 3, 4, 5, 0},
    },
};

// Double-operand format, by source row and destination column.
enum : uint8_t { COL_REG, COL_PC, COL_MEMORY, COL_TEST_REG, COL_TEST_MEMORY };
constexpr uint8_t double_cycle_table[CYCLE_MODELS][4][5] = {
    {
        //                          Rn  PC  mem  CMP/BIT Rn  CMP/BIT mem
        /* Rn, constants      */ {1, 2, 3, 1, 2},
        /* @Rn                */ {2, 3, 4, 2, 3},
        /* @Rn+, #N           */ {2, 3, 4, 2, 3},
        /* X(Rn), ADDR, &ADDR */ {3, 4, 5, 3, 4},
    },
    {
        // The F1xx: CMP and BIT cost what the other operations cost.
        //                          Rn  PC  mem  CMP/BIT Rn  CMP/BIT mem
        /* Rn, constants      */ {1, 2, 4, 1, 4},
        /* @Rn                */ {2, 2, 5, 2, 5},
        /* @Rn+, #N           */ {2, 3, 5, 2, 5},
        /* X(Rn), ADDR, &ADDR */ {3, 3, 6, 3, 6},
    },
};

DECODE_FN unsigned double_cycle_row(unsigned cls) {
  if (cls == OPD_INDEXED || cls == OPD_ABSOLUTE) return 3;
  if (cls == OPD_AUTOINC || cls == OPD_IMMEDIATE) return 2;
  if (cls == OPD_INDIRECT) return 1;
  return 0;
}

// ---- one decoded instruction -----------------------------------------------

enum : uint8_t { FMT_DOUBLE, FMT_SINGLE, FMT_JUMP, FMT_UNDEFINED };

// Double-operand operations, by bits 15-12 of the instruction word.
enum : unsigned {
  OP_MOV = 4,   // dst := src
  OP_ADD = 5,   // dst := dst + src
  OP_ADDC = 6,  // dst := dst + src + C
  OP_SUBC = 7,  // dst := dst + ~src + C
  OP_SUB = 8,   // dst := dst + ~src + 1
  OP_CMP = 9,   // dst - src, flags only
  OP_DADD = 10, // dst := dst + src + C, decimal
  OP_BIT = 11,  // dst AND src, flags only
  OP_BIC = 12,  // dst := dst AND NOT src
  OP_BIS = 13,  // dst := dst OR src
  OP_XOR = 14,  // dst := dst XOR src
  OP_AND = 15,  // dst := dst AND src
};

// Single-operand operations, by bits 9-6 (operation and B/W together).
enum : unsigned {
  OP1_RRC = 0,     // rotate right through C
  OP1_RRC_B = 1,
  OP1_SWPB = 2,    // swap bytes
  OP1_RRA = 4,     // arithmetic shift right
  OP1_RRA_B = 5,
  OP1_SXT = 6,     // sign-extend the low byte
  OP1_PUSH = 8,
  OP1_PUSH_B = 9,
  OP1_CALL = 10,
  OP1_RETI = 12,
};

DECODE_FN bool single_code_defined(unsigned code) {
  return code <= OP1_RETI && code != 3 && code != 7 && code != 11;
}
DECODE_FN bool single_code_is_data(unsigned code) { return code <= OP1_SXT && code != 3; }

// Double-operand operations CMP (9) and BIT (11) write nothing back.
DECODE_FN bool op_writes_back(unsigned op) { return op != OP_CMP && op != OP_BIT; }

struct Insn {
  uint8_t format;  // FMT_*
  uint8_t op;      // double: bits 15-12; single: bits 9-6; jump: condition
  bool byte;
  uint8_t src;     // operand class (double: source; single: the operand)
  uint8_t dst;     // destination class (double)
  uint8_t rs, rd;  // source register (double), operand or destination register
  uint8_t as;
  uint8_t cycles;
  uint8_t words;   // instruction word and extension words
};

inline Insn insn_decode(uint16_t w) {
  Insn i{FMT_UNDEFINED, 0, false, 0, 0, 0, 0, 0, 0, 1};
  if (is_jump(w)) {
    i.format = FMT_JUMP;
    i.op = static_cast<uint8_t>(ins_cond(w));
    i.cycles = 2;
  } else if (is_single(w)) {
    i.format = FMT_SINGLE;
    i.op = static_cast<uint8_t>(ins_op1(w));
    i.byte = (i.op & 1) != 0;
    i.as = static_cast<uint8_t>(ins_as(w));
    i.rd = static_cast<uint8_t>(ins_dst(w));
    i.src = operand_class(i.as, i.rd, true);
    const unsigned column = !single_code_defined(i.op) ? CYC_UNDEFINED
                            : i.op == OP1_RETI         ? CYC_RETI
                            : i.op == OP1_CALL         ? CYC_CALL
                            : i.op >= OP1_PUSH         ? CYC_PUSH
                                                       : CYC_DATA;
    i.cycles = single_cycle_table[cycle_model][i.src][column];
    i.words = static_cast<uint8_t>(1 + (operand_has_ext(i.src) ? 1 : 0));
  } else if (is_double(w)) {
    i.format = FMT_DOUBLE;
    i.op = static_cast<uint8_t>(ins_opcode(w));
    i.byte = ins_bw(w) != 0;
    i.as = static_cast<uint8_t>(ins_as(w));
    i.rs = static_cast<uint8_t>(ins_src(w));
    i.rd = static_cast<uint8_t>(ins_dst(w));
    i.src = operand_class(i.as, i.rs, false);
    i.dst = dst_class(ins_ad(w), i.rd);
    const bool to_memory = dst_has_ext(i.dst);
    const unsigned column = !op_writes_back(i.op) ? (to_memory ? COL_TEST_MEMORY : COL_TEST_REG)
                            : to_memory           ? COL_MEMORY
                            : i.dst == DST_PC     ? COL_PC
                                                  : COL_REG;
    i.cycles = double_cycle_table[cycle_model][double_cycle_row(i.src)][column];
    i.words = static_cast<uint8_t>(1 + (operand_has_ext(i.src) ? 1 : 0) + (to_memory ? 1 : 0));
  }
  return i;
}
