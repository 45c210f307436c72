// The flag rule on SR, and the data operations chosen at run time.
#include "mcu/alu.h"

#include "mcu/mcu.h"

uint16_t set_flags(uint16_t value, uint16_t negative, uint16_t carry, uint16_t overflow) {
  reg[SR] = alu_flags(reg[SR], value, negative, carry, overflow);
  return value;
}

uint16_t alu_double_op(unsigned op, int byte, uint16_t dst, uint16_t src, uint16_t& sr) {
  const AluWidth w = byte ? ALU_BYTE : ALU_WORD;
  dst = static_cast<uint16_t>(dst & w.mask);
  src = static_cast<uint16_t>(src & w.mask);
  switch (op) {
    case OP_MOV: return alu_double<OP_MOV>(dst, src, w, sr);
    case OP_ADD: return alu_double<OP_ADD>(dst, src, w, sr);
    case OP_ADDC: return alu_double<OP_ADDC>(dst, src, w, sr);
    case OP_SUBC: return alu_double<OP_SUBC>(dst, src, w, sr);
    case OP_SUB: return alu_double<OP_SUB>(dst, src, w, sr);
    case OP_CMP: return alu_double<OP_CMP>(dst, src, w, sr);
    case OP_DADD: return alu_double<OP_DADD>(dst, src, w, sr);
    case OP_BIT: return alu_double<OP_BIT>(dst, src, w, sr);
    case OP_BIC: return alu_double<OP_BIC>(dst, src, w, sr);
    case OP_BIS: return alu_double<OP_BIS>(dst, src, w, sr);
    case OP_XOR: return alu_double<OP_XOR>(dst, src, w, sr);
    case OP_AND: return alu_double<OP_AND>(dst, src, w, sr);
    default: return dst;
  }
}

uint16_t alu_single_op(unsigned code, uint16_t v, uint16_t& sr) {
  switch (code) {
    case OP1_RRC: return alu_single<OP1_RRC>(v, sr);
    case OP1_RRC_B: return alu_single<OP1_RRC_B>(static_cast<uint16_t>(v & 0xFF), sr);
    case OP1_SWPB: return alu_single<OP1_SWPB>(v, sr);
    case OP1_RRA: return alu_single<OP1_RRA>(v, sr);
    case OP1_RRA_B: return alu_single<OP1_RRA_B>(static_cast<uint16_t>(v & 0xFF), sr);
    case OP1_SXT: return alu_single<OP1_SXT>(v, sr);
    default: return v;
  }
}
