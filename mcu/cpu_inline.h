// Instruction execution for callers that run many instructions: the step in
// a form that inlines into a caller's loop, and a run of many steps.
//
// Every instruction word maps, through the constant table cpu_decode, to a
// kind. A kind fixes the format, the operation, the width, the operand classes
// and so the cycle count, and has a body specialised at compile time. Per
// instruction there is one table load and one jump to that body, no search.
//
// Entry points, each running instructions exactly as cpu_step (mcu.h) does:
//   cpu_step_inline()  one instruction at reg[PC]
//   cpu_step_at(pc)    one instruction at pc (== reg[PC]); returns the new PC,
//                      so a loop can keep PC in a local: faster
//   cpu_run(max, ...)  up to max instructions with threaded dispatch: fastest
//
// Within an instruction PC lives in a local and is stored to reg[PC] whenever
// it moves, so that the full bus (which prints PC and may reset the CPU)
// always sees it; SR likewise. After every instruction reg holds the machine.
#pragma once
#include <array>
#include <cstdint>

#include "mcu/alu.h"
#include "mcu/bus_inline.h"
#include "mcu/decode.h"
#include "mcu/mcu.h"

// ---- operand classes -------------------------------------------------------

// Source operand of the double-operand format, and the operand of the
// single-operand format, from As and the register.
enum : unsigned {
  OPD_REG,        // Rn, SR included (and PC as a source of the double format)
  OPD_ZERO,       // #0: R3 with As 0; a single-operand result goes to R3
  OPD_CONST,      // #1 #2 #-1 (R3), #4 #8 (R2): no destination
  OPD_INDEXED,    // X(Rn), symbolic X(PC)
  OPD_ABSOLUTE,   // &X: X(SR)
  OPD_INDIRECT,   // @Rn, @PC included
  OPD_AUTOINC,    // @Rn+
  OPD_IMMEDIATE,  // #N: @PC+
  OPD_PC,         // PC in register mode, single-operand format only
};
constexpr unsigned DOUBLE_SRC_CLASSES = OPD_IMMEDIATE + 1;
constexpr unsigned SINGLE_CLASSES = OPD_PC + 1;

// Destination of the double-operand format, from Ad and the register.
enum : unsigned {
  DST_REG,        // Rn, SR and R3 included
  DST_PC,         // PC in register mode
  DST_INDEXED,    // X(Rn), symbolic, X(R3) (base R3's content)
  DST_ABSOLUTE,   // &X
};
constexpr unsigned DST_CLASSES = DST_ABSOLUTE + 1;

[[gnu::always_inline]] constexpr unsigned operand_class(unsigned as, unsigned r, bool single) {
  if (r == CG2) return as == 0 ? OPD_ZERO : OPD_CONST;
  if (r == SR && as >= 2) return OPD_CONST;
  switch (as) {
    case 0: return single && r == PC ? OPD_PC : OPD_REG;
    case 1: return r == SR ? OPD_ABSOLUTE : OPD_INDEXED;
    case 2: return OPD_INDIRECT;
    default: return r == PC ? OPD_IMMEDIATE : OPD_AUTOINC;
  }
}

[[gnu::always_inline]] constexpr unsigned dst_class(unsigned ad, unsigned r) {
  if (ad == 0) return r == PC ? DST_PC : DST_REG;
  return r == SR ? DST_ABSOLUTE : DST_INDEXED;
}

[[gnu::always_inline]] constexpr bool operand_has_ext(unsigned cls) {
  return cls == OPD_INDEXED || cls == OPD_ABSOLUTE || cls == OPD_IMMEDIATE;
}
[[gnu::always_inline]] constexpr bool dst_has_ext(unsigned dcls) {
  return dcls == DST_INDEXED || dcls == DST_ABSOLUTE;
}

// Cycles of the operand fetch.
[[gnu::always_inline]] constexpr unsigned operand_cycles(unsigned cls) {
  switch (cls) {
    case OPD_INDEXED:
    case OPD_ABSOLUTE: return 2;
    case OPD_INDIRECT:
    case OPD_AUTOINC:
    case OPD_IMMEDIATE: return 1;
    default: return 0;
  }
}

[[gnu::always_inline]] constexpr bool single_code_defined(unsigned code) {
  return code <= OP1_RETI && code != 3 && code != 7 && code != 11;
}
[[gnu::always_inline]] constexpr bool single_code_is_data(unsigned code) {
  return code <= OP1_SXT && code != 3;
}

// Cycles of the single-operand format.
[[gnu::always_inline]] constexpr unsigned single_cycles(unsigned code, unsigned cls) {
  const unsigned fetch = operand_cycles(cls);
  if (!single_code_defined(code)) return fetch;
  if (code == OP1_RETI) return fetch + 5;
  if (!single_code_is_data(code)) return fetch + 2;  // PUSH, PUSH.B, CALL
  switch (cls) {
    case OPD_REG:
    case OPD_ZERO: return 1;
    case OPD_PC: return 2;
    case OPD_CONST: return 2;  // as for a memory operand; the result is dropped
    default: return fetch + 2;
  }
}

// Cycles of the double-operand format.
[[gnu::always_inline]] constexpr unsigned double_cycles(unsigned op, unsigned cls, unsigned dcls) {
  const unsigned fetch = operand_cycles(cls) + (dst_has_ext(dcls) ? 1 : 0);
  if (!alu_writes_back(op)) return fetch + 1;
  return fetch + (dcls == DST_REG ? 1 : 2);
}

// ---- kinds -----------------------------------------------------------------

// Kinds by format:
//   double  ((op - 4) * 2 + B/W) * 32 + source class * 4 + destination class
//   single  KIND_SINGLE + (operation with B/W) * 9 + operand class
//   jump    KIND_JUMP + condition
constexpr unsigned KIND_DOUBLE = 0;
constexpr unsigned KIND_SINGLE = KIND_DOUBLE + 12 * 2 * DOUBLE_SRC_CLASSES * DST_CLASSES;
constexpr unsigned KIND_JUMP = KIND_SINGLE + 16 * SINGLE_CLASSES;
constexpr unsigned KIND_UNDEFINED = KIND_JUMP + 8;  // outside all three formats
constexpr unsigned KIND_COUNT = KIND_UNDEFINED + 1;

enum : unsigned { FMT_DOUBLE, FMT_SINGLE, FMT_JUMP, FMT_UNDEFINED };

// What a kind stands for. op: the operation (bits 15-12) of the double
// format, the operation with B/W (bits 9-6) of the single format, or the
// condition of a jump.
struct KindInfo {
  unsigned format;
  unsigned op;
  bool byte;
  unsigned src;  // operand class
  unsigned dst;  // destination class (double format)
  unsigned cycles;
};

[[gnu::always_inline]] constexpr KindInfo kind_info(unsigned kind) {
  if (kind < KIND_SINGLE) {
    const unsigned group = (kind - KIND_DOUBLE) / (DOUBLE_SRC_CLASSES * DST_CLASSES);
    const unsigned rest = (kind - KIND_DOUBLE) % (DOUBLE_SRC_CLASSES * DST_CLASSES);
    const unsigned op = group / 2 + 4, src = rest / DST_CLASSES, dst = rest % DST_CLASSES;
    return {FMT_DOUBLE, op, (group & 1) != 0, src, dst, double_cycles(op, src, dst)};
  }
  if (kind < KIND_JUMP) {
    const unsigned code = (kind - KIND_SINGLE) / SINGLE_CLASSES;
    const unsigned cls = (kind - KIND_SINGLE) % SINGLE_CLASSES;
    return {FMT_SINGLE, code, (code & 1) != 0, cls, 0, single_cycles(code, cls)};
  }
  if (kind < KIND_UNDEFINED) return {FMT_JUMP, kind - KIND_JUMP, false, 0, 0, 2};
  return {FMT_UNDEFINED, 0, false, 0, 0, 0};
}

[[gnu::always_inline]] constexpr uint16_t decode_kind(uint16_t w) {
  if (is_jump(w)) return static_cast<uint16_t>(KIND_JUMP + ins_cond(w));
  if (is_single(w)) {
    return static_cast<uint16_t>(KIND_SINGLE + ins_op1(w) * SINGLE_CLASSES +
                                 operand_class(ins_as(w), ins_dst(w), true));
  }
  if (is_double(w)) {
    return static_cast<uint16_t>(
        KIND_DOUBLE + ((ins_opcode(w) - 4) * 2 + ins_bw(w)) * (DOUBLE_SRC_CLASSES * DST_CLASSES) +
        operand_class(ins_as(w), ins_src(w), false) * DST_CLASSES +
        dst_class(ins_ad(w), ins_dst(w)));
  }
  return KIND_UNDEFINED;
}

// The kind of every instruction word.
extern const std::array<uint16_t, 0x10000> cpu_decode;

// ---- out-of-line rare paths (cpu.cpp) ----------------------------------------

// The instruction fetch when PC is odd (the line printed, PC rounded down) or
// below RAM: stores PC, returns the word in bits 15-0 and the fetch address in
// bits 31-16.
[[gnu::cold]] uint32_t cpu_fetch_slow(uint16_t pc);
[[gnu::cold]] void cpu_undefined(uint16_t addr, uint16_t word);

// ---- bodies ----------------------------------------------------------------

constexpr uint16_t cg_constants[8] = {0, 0, 4, 8, 0, 1, 2, 0xFFFF};

// Operand fetch. pc is the address of the next extension word; addr receives
// the operand's address in the memory classes.
template <unsigned CLS, bool BYTE, bool SINGLE>
[[gnu::always_inline]] inline uint16_t cpu_operand(unsigned as, unsigned r, uint16_t& pc,
                                                  uint16_t& addr) {
  constexpr uint16_t mask = BYTE ? 0x00FF : 0xFFFF;
  if constexpr (CLS == OPD_REG) {
    return reg[r] & mask;
  } else if constexpr (CLS == OPD_PC) {
    return pc & mask;
  } else if constexpr (CLS == OPD_ZERO) {
    return 0;
  } else if constexpr (CLS == OPD_CONST) {
    return cg_constants[(r == CG2 ? 4 : 0) + as] & mask;
  } else if constexpr (CLS == OPD_INDEXED || CLS == OPD_ABSOLUTE) {
    const uint16_t x = bus_fetch(pc);
    // The base of symbolic mode is the address of X, which PC holds now.
    addr = static_cast<uint16_t>(x + (CLS == OPD_ABSOLUTE ? 0 : reg[r]));
    if constexpr (SINGLE && CLS == OPD_INDEXED) {
      if (r == SP) addr = static_cast<uint16_t>(addr - 2);
    }
    pc = static_cast<uint16_t>(pc + 2);
    reg[PC] = pc;
    return bus_read<BYTE>(addr);
  } else if constexpr (CLS == OPD_INDIRECT) {
    addr = reg[r];
    return bus_read<BYTE>(addr);
  } else if constexpr (CLS == OPD_AUTOINC) {
    addr = reg[r];
    reg[r] = static_cast<uint16_t>(addr + (BYTE && r != SP ? 1 : 2));
    return bus_read<BYTE>(addr);
  } else {
    static_assert(CLS == OPD_IMMEDIATE);
    addr = pc;
    pc = static_cast<uint16_t>(pc + 2);
    reg[PC] = pc;
    return bus_read<BYTE>(addr);
  }
}

// The bodies return the new PC. sr is the caller's copy of SR: the bodies
// read the flags from it and keep reg[SR] equal to it, storing every change.
// A write through the full bus may have reset the CPU, so after one PC and SR
// are read back from reg.

template <unsigned OP, bool BYTE, unsigned CLS, unsigned DCLS>
[[gnu::always_inline]] inline uint16_t cpu_exec_double(uint16_t ins, uint16_t pc, uint16_t& sr) {
  constexpr AluWidth w = BYTE ? ALU_BYTE : ALU_WORD;
  uint16_t saddr = 0;
  const uint16_t src = cpu_operand<CLS, BYTE, false>(ins_as(ins), ins_src(ins), pc, saddr);
  const unsigned d = ins_dst(ins);
  uint16_t daddr = 0;
  uint16_t dst;
  if constexpr (DCLS == DST_REG) {
    dst = static_cast<uint16_t>(reg[d] & w.mask);
  } else if constexpr (DCLS == DST_PC) {
    dst = static_cast<uint16_t>(pc & w.mask);
  } else {
    const uint16_t x = bus_fetch(pc);
    daddr = static_cast<uint16_t>(x + (DCLS == DST_ABSOLUTE ? 0 : reg[d]));
    pc = static_cast<uint16_t>(pc + 2);
    reg[PC] = pc;
    dst = bus_read<BYTE>(daddr);  // made for MOV too, for its bus effects
  }
  const uint16_t result = alu_double<OP>(dst, src, w, sr);
  if constexpr (alu_sets_flags(OP)) reg[SR] = sr;  // before the write-back: SR as dst wins
  if constexpr (!alu_writes_back(OP)) {
    return pc;
  } else if constexpr (DCLS == DST_REG) {
    reg[d] = result;
    if (d == SR) sr = result;
    return pc;
  } else if constexpr (DCLS == DST_PC) {
    reg[PC] = result;
    return result;
  } else {
    if (bus_write<BYTE>(daddr, result)) [[likely]] return pc;
    sr = reg[SR];
    return reg[PC];
  }
}

template <unsigned CODE, unsigned CLS>
[[gnu::always_inline]] inline uint16_t cpu_exec_single(uint16_t ins, uint16_t pc, uint16_t& sr) {
  constexpr bool BYTE = (CODE & 1) != 0;
  const uint16_t at = static_cast<uint16_t>(pc - 2);
  const unsigned r = ins_dst(ins);
  uint16_t addr = 0;
  const uint16_t v = cpu_operand<CLS, BYTE, true>(ins_as(ins), r, pc, addr);
  if constexpr (!single_code_defined(CODE)) {
    cpu_undefined(at, ins);
    return pc;
  } else if constexpr (single_code_is_data(CODE)) {
    const uint16_t result = alu_single<CODE>(v, sr);
    if constexpr (CODE != OP1_SWPB) reg[SR] = sr;
    if constexpr (CLS == OPD_REG) {
      reg[r] = result;
      if (r == SR) sr = result;
      return pc;
    } else if constexpr (CLS == OPD_PC) {
      reg[PC] = result;
      return result;
    } else if constexpr (CLS == OPD_ZERO) {
      reg[CG2] = result;
      return pc;
    } else if constexpr (CLS == OPD_CONST) {
      return pc;
    } else {
      if (bus_write<BYTE>(addr, result)) [[likely]] return pc;
      sr = reg[SR];
      return reg[PC];
    }
  } else if constexpr (CODE == OP1_PUSH || CODE == OP1_PUSH_B) {
    if (bus_push(v)) [[likely]] return pc;
    sr = reg[SR];
    return reg[PC];
  } else if constexpr (CODE == OP1_CALL) {
    if (!bus_push(pc)) [[unlikely]] sr = reg[SR];
    reg[PC] = v;  // also after a reset caused by the push
    return v;
  } else {
    static_assert(CODE == OP1_RETI);
    sr = bus_pop();
    reg[SR] = sr;
    const uint16_t to = bus_pop();
    reg[PC] = to;
    return to;
  }
}

template <unsigned COND>
[[gnu::always_inline]] inline uint16_t cpu_exec_jump(uint16_t ins, uint16_t pc, uint16_t sr) {
  bool taken;
  if constexpr (COND == 0) taken = (sr & SR_Z) == 0;                    // JNZ
  else if constexpr (COND == 1) taken = (sr & SR_Z) != 0;               // JZ
  else if constexpr (COND == 2) taken = (sr & SR_C) == 0;               // JNC
  else if constexpr (COND == 3) taken = (sr & SR_C) != 0;               // JC
  else if constexpr (COND == 4) taken = (sr & SR_N) != 0;               // JN
  else if constexpr (COND == 5) taken = (((sr >> 2) ^ (sr >> 8)) & 1) == 0;  // JGE: N = V
  else if constexpr (COND == 6) taken = (((sr >> 2) ^ (sr >> 8)) & 1) != 0;  // JL: N != V
  else taken = true;                                                    // JMP
  const uint16_t to = taken ? static_cast<uint16_t>(pc + 2 * ins_offset(ins)) : pc;
  reg[PC] = to;
  return to;
}

// The body of kind K, without its cycles (the caller adds kind_info(K).cycles).
template <unsigned K>
[[gnu::always_inline]] inline uint16_t cpu_exec_kind(uint16_t ins, uint16_t pc, uint16_t& sr) {
  static_assert(K < KIND_COUNT);
  constexpr KindInfo k = kind_info(K);
  if constexpr (k.format == FMT_DOUBLE) {
    return cpu_exec_double<k.op, k.byte, k.src, k.dst>(ins, pc, sr);
  } else if constexpr (k.format == FMT_SINGLE) {
    return cpu_exec_single<k.op, k.src>(ins, pc, sr);
  } else if constexpr (k.format == FMT_JUMP) {
    return cpu_exec_jump<k.op>(ins, pc, sr);
  } else {
    cpu_undefined(static_cast<uint16_t>(pc - 2), ins);
    return pc;
  }
}

// One function per kind, indexed by kind (cpu.cpp): takes the instruction word
// and PC (already past that word), returns the new PC.
using CpuHandler = uint16_t (*)(uint16_t ins, uint16_t pc);
extern const std::array<CpuHandler, KIND_COUNT> cpu_handlers;

// Executes the instruction at pc, which is PC, and adds its cycles. Returns
// the new PC, which is also in reg[PC]. A caller's loop that keeps the PC it
// gets back in a local (instead of reading reg[PC] again) runs faster: PC
// then never makes a round trip through memory between two instructions.
[[gnu::always_inline]] inline uint16_t cpu_step_at(uint16_t pc) {
  uint16_t ins;
  // One test for both: PC odd, or PC below RAM (the difference is negative).
  if (((static_cast<uint32_t>(pc) - RAM_START) & 0x80000001u) != 0) [[unlikely]] {
    const uint32_t fetched = cpu_fetch_slow(pc);
    ins = static_cast<uint16_t>(fetched);
    pc = static_cast<uint16_t>(fetched >> 16);
  } else {
    ins = bus_word_at(pc);
  }
  pc = static_cast<uint16_t>(pc + 2);
  reg[PC] = pc;
  return cpu_handlers[cpu_decode[ins]](ins, pc);
}

// Executes the instruction at PC and adds its cycles.
[[gnu::always_inline]] inline void cpu_step_inline() { cpu_step_at(reg[PC]); }

// Runs instructions from PC, each exactly as cpu_step runs it, and returns
// how many ran (0 only when max is 0). The first runs whatever PC is. After
// any instruction the run ends when PC has become 0xFFFF or fallen below
// 0x0200, or when stop (65,536 flag bytes, one per address; may be null) has
// a bit of mask set at the new PC: the points at which a simulation loop
// stops or hands over to the debugger. Out of line: its dispatch is threaded
// (each body ends with its own jump to the next), which predicts far better
// than one shared jump when it runs many instructions.
uint64_t cpu_run(uint64_t max, const uint8_t* stop, uint8_t mask);
// cpu_run works in rounds of at most this many instructions, whose cycles it
// counts in 32 bits.
constexpr uint64_t CPU_RUN_ROUND = uint64_t{1} << 28;

