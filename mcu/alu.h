// Data operations of the CPU and their status-flag rules. Each operation takes
// its operands already reduced to the width, returns the result reduced to the
// width and updates the C, Z, N, V bits of sr; no other SR bit changes. Byte
// and word forms share one body, parameterised by the width's mask and sign.
#pragma once
#include <cstdint>

#include "mcu/decode.h"
#include "mcu/state.h"

// The operations are the bodies of the engine's handlers; always inlined.
#define ALU_INLINE [[gnu::always_inline]] constexpr

struct AluWidth {
  uint32_t mask;
  uint32_t sign;
};
constexpr AluWidth ALU_WORD{0xFFFF, 0x8000};
constexpr AluWidth ALU_BYTE{0x00FF, 0x0080};

constexpr uint16_t SR_FLAGS = SR_C | SR_Z | SR_N | SR_V;

// The flag rule: C, V, N from carry, overflow, negative being non-zero, Z from
// value being zero.
ALU_INLINE uint16_t alu_flags(uint16_t sr, uint32_t value, uint32_t negative, uint32_t carry,
                             uint32_t overflow) {
  return static_cast<uint16_t>((sr & ~SR_FLAGS) | (carry != 0 ? SR_C : 0) |
                               (value == 0 ? SR_Z : 0) | (negative != 0 ? SR_N : 0) |
                               (overflow != 0 ? SR_V : 0));
}

// The bit `from` of x moved to the position of the bit `to` (both single-bit
// masks), all other bits cleared. With constant masks this is one shift.
ALU_INLINE uint32_t alu_move_bit(uint32_t x, uint32_t from, uint32_t to) {
  return (from >= to ? x / (from / to) : x * (to / from)) & to;
}

// The same rule with C, N and V already in their SR positions.
ALU_INLINE uint16_t alu_flags_at(uint16_t sr, uint32_t value, uint32_t n, uint32_t c, uint32_t v) {
  // Z from the borrow of value - 1 (value is below 2^16): no compare needed.
  const uint32_t z = ((value - 1) >> 30) & SR_Z;
  return static_cast<uint16_t>((sr & ~SR_FLAGS) | (n | c | v | z));
}

// The additive rule on the unmasked sum: N its sign bit, C the bit above the
// width, V from ov's sign bit.
ALU_INLINE uint16_t alu_sum_flags(uint16_t sr, uint32_t sum, uint32_t ov, AluWidth w) {
  return alu_flags_at(sr, sum & w.mask, alu_move_bit(sum, w.sign, SR_N),
                      alu_move_bit(sum, w.sign << 1, SR_C), alu_move_bit(ov, w.sign, SR_V));
}

// ADD (carry_in 0) and ADDC (carry_in C).
ALU_INLINE uint16_t alu_add(uint32_t dst, uint32_t src, uint32_t carry_in, AluWidth w,
                           uint16_t& sr) {
  const uint32_t sum = dst + src + carry_in;
  // Same signs in, another sign out: (dst ^ sum) & (src ^ sum), which equals
  // NOT (src ^ dst) AND (dst ^ sum) in the sign bit.
  sr = alu_sum_flags(sr, sum, (dst ^ sum) & (src ^ sum), w);
  return static_cast<uint16_t>(sum & w.mask);
}

// SUB and CMP (carry_in 1) and SUBC (carry_in C): dst plus the one's
// complement of src. A set carry means no borrow.
ALU_INLINE uint16_t alu_sub(uint32_t dst, uint32_t src, uint32_t carry_in, AluWidth w,
                           uint16_t& sr) {
  const uint32_t sum = dst + (src ^ w.mask) + carry_in;
  sr = alu_sum_flags(sr, sum, (src ^ dst) & (dst ^ sum), w);
  return static_cast<uint16_t>(sum & w.mask);
}

// DADD: digit by digit on a running total, each comparison made on the total
// with the lower digits already adjusted; then flagged as ADDC.
ALU_INLINE uint16_t alu_dadd(uint32_t dst, uint32_t src, uint32_t carry_in, AluWidth w,
                            uint16_t& sr) {
  uint32_t t = (dst & 0x000F) + (src & 0x000F) + carry_in;
  if (t > 0x9) t += 0x6;
  t += (dst & 0x00F0) + (src & 0x00F0);
  if (t > 0x99) t += 0x60;
  if (w.mask == 0xFFFF) {
    t += (dst & 0x0F00) + (src & 0x0F00);
    if (t > 0x999) t += 0x600;
    t += (dst & 0xF000) + (src & 0xF000);
    if (t > 0x9999) t += 0x6000;
  }
  sr = alu_sum_flags(sr, t, ~(src ^ dst) & (dst ^ t), w);
  return static_cast<uint16_t>(t & w.mask);
}

// AND and BIT.
ALU_INLINE uint16_t alu_and(uint32_t dst, uint32_t src, AluWidth w, uint16_t& sr) {
  const uint32_t result = dst & src & w.mask;
  sr = alu_flags_at(sr, result, alu_move_bit(result, w.sign, SR_N), result != 0 ? SR_C : 0, 0);
  return static_cast<uint16_t>(result);
}

ALU_INLINE uint16_t alu_xor(uint32_t dst, uint32_t src, AluWidth w, uint16_t& sr) {
  const uint32_t result = (dst ^ src) & w.mask;
  sr = alu_flags_at(sr, result, alu_move_bit(result, w.sign, SR_N), result != 0 ? SR_C : 0,
                    alu_move_bit(dst & src, w.sign, SR_V));
  return static_cast<uint16_t>(result);
}

// N is the carry before the operation, which is also the result's sign.
ALU_INLINE uint16_t alu_rrc(uint32_t v, AluWidth w, uint16_t& sr) {
  const uint32_t c = sr & SR_C;
  const uint32_t result = (v >> 1) | alu_move_bit(c, SR_C, w.sign);
  sr = alu_flags_at(sr, result, alu_move_bit(c, SR_C, SR_N), v & 1, 0);
  return static_cast<uint16_t>(result);
}

ALU_INLINE uint16_t alu_rra(uint32_t v, AluWidth w, uint16_t& sr) {
  const uint32_t result = (v >> 1) | (v & w.sign);
  sr = alu_flags_at(sr, result, alu_move_bit(v, w.sign, SR_N), v & 1, 0);
  return static_cast<uint16_t>(result);
}

ALU_INLINE uint16_t alu_sxt(uint32_t v, uint16_t& sr) {
  const uint32_t result = static_cast<uint16_t>(static_cast<int8_t>(v & 0xFF));
  sr = alu_flags_at(sr, result, alu_move_bit(result, 0x8000, SR_N), result != 0 ? SR_C : 0, 0);
  return static_cast<uint16_t>(result);
}

ALU_INLINE uint16_t alu_swpb(uint32_t v) {
  return static_cast<uint16_t>(((v << 8) | (v >> 8)) & 0xFFFF);
}

// Whether a double-operand operation changes the flags (op_writes_back in
// decode.h tells whether it writes its result back).
ALU_INLINE bool alu_sets_flags(unsigned op) {
  return op != OP_MOV && op != OP_BIC && op != OP_BIS;
}

// A double-operand operation OP (OP_MOV ... OP_AND) on dst and src.
template <unsigned OP>
ALU_INLINE uint16_t alu_double(uint16_t dst, uint16_t src, AluWidth w, uint16_t& sr) {
  static_assert(OP >= OP_MOV && OP <= OP_AND);
  if constexpr (OP == OP_MOV) return src;
  else if constexpr (OP == OP_ADD) return alu_add(dst, src, 0, w, sr);
  else if constexpr (OP == OP_ADDC) return alu_add(dst, src, sr & SR_C, w, sr);
  else if constexpr (OP == OP_SUBC) return alu_sub(dst, src, sr & SR_C, w, sr);
  else if constexpr (OP == OP_SUB || OP == OP_CMP) return alu_sub(dst, src, 1, w, sr);
  else if constexpr (OP == OP_DADD) return alu_dadd(dst, src, sr & SR_C, w, sr);
  else if constexpr (OP == OP_BIT || OP == OP_AND) return alu_and(dst, src, w, sr);
  else if constexpr (OP == OP_BIC) return static_cast<uint16_t>(dst & ~src & w.mask);
  else if constexpr (OP == OP_BIS) return static_cast<uint16_t>((dst | src) & w.mask);
  else return alu_xor(dst, src, w, sr);
}

// A single-operand data operation CODE (OP1_RRC ... OP1_SXT) on v.
template <unsigned CODE>
ALU_INLINE uint16_t alu_single(uint16_t v, uint16_t& sr) {
  if constexpr (CODE == OP1_RRC) return alu_rrc(v, ALU_WORD, sr);
  else if constexpr (CODE == OP1_RRC_B) return alu_rrc(v, ALU_BYTE, sr);
  else if constexpr (CODE == OP1_SWPB) return alu_swpb(v);
  else if constexpr (CODE == OP1_RRA) return alu_rra(v, ALU_WORD, sr);
  else if constexpr (CODE == OP1_RRA_B) return alu_rra(v, ALU_BYTE, sr);
  else {
    static_assert(CODE == OP1_SXT);
    return alu_sxt(v, sr);
  }
}

// The same operations chosen at run time (for callers outside the CPU's hot
// path). op: OP_MOV ... OP_AND; code: OP1_RRC ... OP1_SXT; byte: non-zero for
// the byte form. Operands are reduced to the width here.
uint16_t alu_double_op(unsigned op, int byte, uint16_t dst, uint16_t src, uint16_t& sr);
uint16_t alu_single_op(unsigned code, uint16_t v, uint16_t& sr);
