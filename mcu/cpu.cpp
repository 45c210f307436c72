// One instruction at a time, exactly as the formats describe it: every word
// and operand through the full bus, in the order the chip takes them. The
// block engine (engine.cpp) calls this for what it does not run itself.
#include "console/platform.h"
#include "mcu/alu.h"
#include "mcu/decode.h"
#include "mcu/io.h"
#include "mcu/mcu.h"

namespace {

// The next extension word at PC; PC moves past it.
uint16_t take_word() {
  const uint16_t x = mem_access(reg[PC], 0, 0);  // a fetch: no watchpoint
  reg[PC] = static_cast<uint16_t>(reg[PC] + 2);
  return x;
}

// Operand fetch of class cls; *addr receives the address of a memory operand.
uint16_t fetch_operand(const Insn& i, unsigned r, bool single, uint16_t* addr) {
  const uint16_t mask = i.byte ? 0x00FF : 0xFFFF;
  switch (i.src) {
    case OPD_REG:
    case OPD_PC: return reg[r] & mask;
    case OPD_ZERO: return 0;
    case OPD_CONST: return cg_constants[(r == CG2 ? 4 : 0) + i.as] & mask;
    case OPD_INDEXED:
    case OPD_ABSOLUTE: {
      // The base of symbolic mode is the address of X, which PC holds now.
      const uint16_t base = i.src == OPD_ABSOLUTE ? 0 : reg[r];
      *addr = static_cast<uint16_t>(take_word() + base);
      if (single && i.src == OPD_INDEXED && r == SP) *addr = static_cast<uint16_t>(*addr - 2);
      break;
    }
    case OPD_INDIRECT: *addr = reg[r]; break;
    case OPD_AUTOINC:
      *addr = reg[r];
      reg[r] = static_cast<uint16_t>(*addr + (i.byte && r != SP ? 1 : 2));
      break;
    default:  // OPD_IMMEDIATE: part of the instruction, fetched
      *addr = reg[PC];
      reg[PC] = static_cast<uint16_t>(reg[PC] + 2);
      return mem_access(*addr, i.byte, 0);
  }
  return mem_read(*addr, i.byte);
}

bool jump_taken(unsigned cond, uint16_t sr) {
  const bool n = (sr & SR_N) != 0, v = (sr & SR_V) != 0;
  switch (cond) {
    case 0: return (sr & SR_Z) == 0;  // JNZ
    case 1: return (sr & SR_Z) != 0;  // JZ
    case 2: return (sr & SR_C) == 0;  // JNC
    case 3: return (sr & SR_C) != 0;  // JC
    case 4: return n;                 // JN
    case 5: return n == v;            // JGE
    case 6: return n != v;            // JL
    default: return true;             // JMP
  }
}

void step_double(const Insn& i) {
  uint16_t saddr = 0;
  const uint16_t src = fetch_operand(i, i.rs, false, &saddr);
  const uint16_t mask = i.byte ? 0x00FF : 0xFFFF;
  uint16_t daddr = 0;
  uint16_t dst;
  if (i.dst == DST_REG || i.dst == DST_PC) {
    dst = reg[i.rd] & mask;
  } else {
    const uint16_t base = i.dst == DST_ABSOLUTE ? 0 : reg[i.rd];
    daddr = static_cast<uint16_t>(take_word() + base);
    // Made for MOV too, for its bus effects; a device's MOV only writes (a
    // read could clear a peripheral's flags); only a real read hits a watchpoint.
    dst = i.op == OP_MOV && io_active ? 0 : mem_access(daddr, i.byte, i.op == OP_MOV ? 0 : WATCH_READ);
  }
  uint16_t sr = reg[SR];
  const uint16_t result = alu_double_op(i.op, i.byte, dst, src, sr);
  reg[SR] = sr;  // before the write-back: SR as the destination wins
  if (!op_writes_back(i.op)) return;
  if (i.dst == DST_REG || i.dst == DST_PC) {
    reg[i.rd] = result;
  } else {
    mem_write(daddr, i.byte, result);
  }
}

void step_single(const Insn& i, uint16_t at, uint16_t word) {
  uint16_t addr = 0;
  const uint16_t v = fetch_operand(i, i.rd, true, &addr);
  if (!single_code_defined(i.op)) {
    err_printf("Udefined instruction! (%04X: %04X)\n", at, word);
    return;
  }
  if (single_code_is_data(i.op)) {
    uint16_t sr = reg[SR];
    const uint16_t result = alu_single_op(i.op, v, sr);
    reg[SR] = sr;
    switch (i.src) {
      case OPD_REG:
      case OPD_PC: reg[i.rd] = result; break;
      case OPD_ZERO: reg[CG2] = result; break;
      case OPD_CONST: break;  // no destination: the result is dropped
      default: mem_write(addr, i.byte, result); break;
    }
  } else if (i.op == OP1_PUSH || i.op == OP1_PUSH_B) {
    push_word(v);
  } else if (i.op == OP1_CALL) {
    push_word(reg[PC]);
    reg[PC] = v;  // also after a reset caused by the push
  } else {  // RETI
    reg[SR] = pop_word();
    reg[PC] = pop_word();
    cpu_reti_done = true;
  }
}

}  // namespace

bool cpu_reti_done = false;

void cpu_interrupt(unsigned vector) {
  push_word(reg[PC]);
  push_word(reg[SR]);
  reg[SR] &= SR_SCG0;
  io_sr_check();  // MCLK runs again before the entry's cycles
  reg[PC] = mem_word(irq_vector_address(vector));
  cycles += 6;
  irq_accepted(vector);
}

void cpu_step() {
  if ((reg[PC] & 1) != 0) {
    err_printf("PC is not aligned!\n");
    reg[PC] &= 0xFFFE;
  }
  const uint16_t at = reg[PC];
  const uint16_t word = take_word();
  const Insn i = insn_decode(word);
  cycles += i.cycles;
  switch (i.format) {
    case FMT_DOUBLE: step_double(i); break;
    case FMT_SINGLE: step_single(i, at, word); break;
    case FMT_JUMP:
      if (jump_taken(i.op, reg[SR])) reg[PC] = static_cast<uint16_t>(reg[PC] + 2 * ins_offset(word));
      break;
    default: err_printf("Udefined instruction! (%04X: %04X)\n", at, word); break;
  }
}
