// The run engine: straight-line code decoded once into blocks of records,
// each record run by a handler specialised for its operation and operand
// classes, which ends by jumping to the next record's handler.
//
// A block starts at any even address from 0x0200 up and ends after a jump, a
// write of PC, 8 instructions, or the first instruction 16 bytes or more past
// its start (so that one 16-byte look at the stop flags covers it). Counts and
// cycles are added once per block; a block that ends early (a reset or a
// store into decoded code in its middle) gives back what it did not run.
//
// Flags that no later instruction of the block reads before overwriting them
// are not computed. PC lives in the records: it is stored only before a call
// into the full bus (whose diagnostics print it) and when the run ends. What
// the engine does not run itself (undefined words, DADD, RETI, writes of SR,
// R3 or PC other than a move, words past 0xFFFF) it hands to cpu_step, so
// the two never disagree on what an instruction does.
#include <array>
#include <cstring>
#include <utility>

#include "mcu/alu.h"
#include "mcu/decode.h"
#include "mcu/engine.h"
#include "mcu/mcu.h"

uint8_t code_map[0x10000];
uint8_t cpu_disrupted;

namespace {

constexpr uint16_t RAM_START = 0x0200;
constexpr uint16_t RAM_END = 0x1000;
constexpr unsigned MAX_INSNS = 8;
constexpr unsigned WINDOW = 16;  // bytes of stop flags looked at per block

struct Op;
// A handler runs its record and the rest of the block; it returns the PC to
// go on at in bits 15-0 and SR in bits 31-16.
using OpFn = uint32_t (*)(const Op* op, uint32_t sr);

struct Op {
  OpFn fn;
  uint16_t addr;    // instruction address; for the block's end, where it goes on
  uint16_t pc_src;  // PC while the source is read
  uint16_t next;    // PC after the instruction, also while the destination is accessed
  uint16_t x;       // source: constant, index, absolute address, or increment of @Rn+
  uint16_t y;       // destination: index or absolute address; jump target
  uint8_t rs, rd;
  uint8_t left_n;   // instructions of the block after this one
  uint8_t left_c;   // their cycles (those counted at block entry)
};

struct Block {
  Op* ops;
  uint16_t start;
  uint8_t n;       // instructions
  uint8_t cycles;  // of the instructions that the engine runs itself
  uint64_t stops[2];  // 0xFF at the offsets of instructions 2 .. n from start
  Block* succ[2];     // the last two blocks that followed
};

constexpr unsigned MAX_BLOCKS = 1 << 13;
constexpr unsigned MAX_OPS = MAX_BLOCKS * 4;
Block blocks[MAX_BLOCKS];
Op ops[MAX_OPS];
unsigned block_count, op_count;
Block* block_at[0x8000];        // by address / 2
uint32_t decoded_lo = 0x10000;  // range of addresses with blocks or code_map bytes
uint32_t decoded_hi = 0;
unsigned flushes;
uint64_t refund;  // instructions counted but not run by blocks that ended early

const uint8_t no_stops[0x10000] = {};

inline uint32_t pack(uint16_t pc, uint32_t sr) { return pc | sr << 16; }

void flush() {
  if (decoded_hi > decoded_lo) {
    std::memset(code_map + decoded_lo, 0, decoded_hi - decoded_lo);
    std::memset(block_at + decoded_lo / 2, 0, (decoded_hi - decoded_lo + 1) / 2 * sizeof(Block*));
  }
  decoded_lo = 0x10000;
  decoded_hi = 0;
  ++flushes;
  block_count = 0;
  op_count = 0;
}

// ---- memory access -----------------------------------------------------------

inline uint16_t word_at(uint16_t addr) {
  uint16_t w;
  std::memcpy(&w, memory + addr, 2);
  return static_cast<uint16_t>(w);
}

// Reads from 0x0200 up have no rule to apply; the rest go through the bus with
// PC as it stands at that point of the instruction.
template <bool BYTE>
[[gnu::always_inline]] inline uint16_t read(uint16_t addr, uint16_t pc_now) {
  if constexpr (BYTE) {
    if (addr >= RAM_START) [[likely]] return memory[addr];
  } else {
    if (addr >= RAM_START && (addr & 1) == 0) [[likely]] return word_at(addr);
  }
  reg[PC] = pc_now;
  return mem_read(addr, BYTE);
}

// Returns false when the block must end after this instruction: the store
// changed decoded code, or the full bus reset the CPU (PC is then in reg[PC]).
template <bool BYTE>
[[gnu::always_inline]] inline bool write(const Op* op, uint16_t addr, uint16_t v, uint32_t& sr) {
  if (static_cast<uint16_t>(addr - RAM_START) < RAM_END - RAM_START && (BYTE || (addr & 1) == 0))
      [[likely]] {
    if constexpr (BYTE) {
      memory[addr] = static_cast<uint8_t>(v);
    } else {
      std::memcpy(memory + addr, &v, 2);
    }
    if ((code_map[addr] | (BYTE ? 0 : code_map[addr + 1])) == 0) [[likely]] return true;
    cpu_disrupted |= DISRUPT_CODE;
    reg[PC] = op->next;
    return false;
  }
  reg[PC] = op->next;
  reg[SR] = static_cast<uint16_t>(sr);
  mem_write(addr, BYTE, v);
  sr = reg[SR];
  return cpu_disrupted == 0;
}

[[gnu::always_inline]] inline bool push(const Op* op, uint16_t v, uint32_t& sr) {
  const uint16_t sp = static_cast<uint16_t>(reg[SP] - 2);
  if (static_cast<uint16_t>(sp - RAM_START) < RAM_END - RAM_START && (sp & 1) == 0) [[likely]] {
    reg[SP] = sp;
    std::memcpy(memory + sp, &v, 2);
    if ((code_map[sp] | code_map[sp + 1]) == 0) [[likely]] return true;
    cpu_disrupted |= DISRUPT_CODE;
    reg[PC] = op->next;
    return false;
  }
  reg[PC] = op->next;
  reg[SR] = static_cast<uint16_t>(sr);
  push_word(v);
  sr = reg[SR];
  return cpu_disrupted == 0;
}

// The block ends after op, which did not end it by itself.
[[gnu::noinline]] uint32_t end_early(const Op* op, uint16_t pc, uint32_t sr) {
  refund += op->left_n;
  cycles -= op->left_c;
  cpu_disrupted |= DISRUPT_EXIT;
  return pack(pc, sr);
}

#define NEXT return op[1].fn(op + 1, sr)

// ---- operands ------------------------------------------------------------------

// Source classes of the engine: every constant, immediate and PC value is a
// constant of the record, and symbolic and @PC addresses are absolute.
enum : uint8_t { S_REG, S_IMM, S_ABS, S_IDX, S_AINC, S_CLASSES };
enum : uint8_t { D_REG, D_ABS, D_IDX, D_CLASSES };

template <unsigned S, bool BYTE>
[[gnu::always_inline]] inline uint16_t source(const Op* op, uint16_t& addr) {
  if constexpr (S == S_REG) {
    return BYTE ? reg[op->rs] & 0xFF : reg[op->rs];
  } else if constexpr (S == S_IMM) {
    return op->x;
  } else {
    if constexpr (S == S_ABS) {
      addr = op->x;
    } else if constexpr (S == S_IDX) {
      addr = static_cast<uint16_t>(op->x + reg[op->rs]);
    } else {
      addr = reg[op->rs];
      reg[op->rs] = static_cast<uint16_t>(addr + op->x);
    }
    return read<BYTE>(addr, op->pc_src);
  }
}

// ---- handlers ------------------------------------------------------------------

template <unsigned OP, bool BYTE, unsigned S, unsigned D, bool FLAGS>
uint32_t h_double(const Op* op, uint32_t sr) {
  constexpr AluWidth w = BYTE ? ALU_BYTE : ALU_WORD;
  uint16_t saddr = 0;
  const uint16_t src = source<S, BYTE>(op, saddr);
  uint16_t daddr = 0;
  uint16_t dst = 0;
  if constexpr (D == D_REG) {
    if constexpr (OP != OP_MOV) dst = static_cast<uint16_t>(reg[op->rd] & w.mask);
  } else {
    daddr = D == D_ABS ? op->y : static_cast<uint16_t>(op->y + reg[op->rd]);
    dst = read<BYTE>(daddr, op->next);  // made for MOV too, for its bus effects
  }
  uint16_t flags = static_cast<uint16_t>(sr);
  const uint16_t result = alu_double<OP>(dst, src, w, flags);
  if constexpr (FLAGS) sr = flags;
  if constexpr (op_writes_back(OP)) {
    if constexpr (D == D_REG) {
      reg[op->rd] = result;
    } else if (!write<BYTE>(op, daddr, result, sr)) [[unlikely]] {
      return end_early(op, reg[PC], sr);
    }
  }
  NEXT;
}

// A single-operand data operation on a register.
template <unsigned CODE, bool FLAGS>
uint32_t h_single(const Op* op, uint32_t sr) {
  const uint16_t v = (CODE & 1) != 0 ? reg[op->rd] & 0xFF : reg[op->rd];
  uint16_t flags = static_cast<uint16_t>(sr);
  reg[op->rd] = alu_single<CODE>(v, flags);
  if constexpr (FLAGS) sr = flags;
  NEXT;
}

template <unsigned S, bool BYTE>
uint32_t h_push(const Op* op, uint32_t sr) {
  uint16_t addr = 0;
  const uint16_t v = source<S, BYTE>(op, addr);
  if (!push(op, v, sr)) [[unlikely]] return end_early(op, reg[PC], sr);
  NEXT;
}

// Block ends: CALL, MOV to PC (RET and branches), jumps, fall-through.
template <unsigned S>
uint32_t h_call(const Op* op, uint32_t sr) {
  uint16_t addr = 0;
  const uint16_t to = source<S, false>(op, addr);
  push(op, op->next, sr);  // PC is the target also after a reset in the push
  return pack(to, sr);
}

template <unsigned S>
uint32_t h_branch(const Op* op, uint32_t sr) {
  uint16_t addr = 0;
  return pack(source<S, false>(op, addr), sr);
}

template <unsigned COND>
uint32_t h_jump(const Op* op, uint32_t sr) {
  bool taken;
  if constexpr (COND == 0) taken = (sr & SR_Z) == 0;                         // JNZ
  else if constexpr (COND == 1) taken = (sr & SR_Z) != 0;                    // JZ
  else if constexpr (COND == 2) taken = (sr & SR_C) == 0;                    // JNC
  else if constexpr (COND == 3) taken = (sr & SR_C) != 0;                    // JC
  else if constexpr (COND == 4) taken = (sr & SR_N) != 0;                    // JN
  else if constexpr (COND == 5) taken = (((sr >> 2) ^ (sr >> 8)) & 1) == 0;  // JGE: N = V
  else if constexpr (COND == 6) taken = (((sr >> 2) ^ (sr >> 8)) & 1) != 0;  // JL: N != V
  else taken = true;                                                         // JMP
  if (taken) return pack(op->y, sr);
  return pack(op->next, sr);
}

uint32_t h_end(const Op* op, uint32_t sr) { return pack(op->addr, sr); }

// The instruction the exact way. It ends the block early when it did not go
// on to the next record: it wrote PC, or reset the CPU, or changed code.
uint32_t h_step(const Op* op, uint32_t sr) {
  reg[PC] = op->addr;
  reg[SR] = static_cast<uint16_t>(sr);
  cpu_step();
  sr = reg[SR];
  if (reg[PC] != op->next || cpu_disrupted != 0) [[unlikely]] return end_early(op, reg[PC], sr);
  NEXT;
}

// ---- handler tables ------------------------------------------------------------

// Double-operand handlers by operation (MOV .. AND), width, source class,
// destination class and whether the flags are wanted. DADD is left to the step.
template <unsigned I>
constexpr OpFn double_handler() {
  constexpr unsigned f = I % 2, d = I / 2 % D_CLASSES, s = I / 2 / D_CLASSES % S_CLASSES;
  constexpr unsigned b = I / 2 / D_CLASSES / S_CLASSES % 2, op = OP_MOV + I / 2 / D_CLASSES / S_CLASSES / 2;
  if constexpr (op == OP_DADD) {
    return &h_step;
  } else {
    return &h_double<op, b != 0, s, d, f != 0 && alu_sets_flags(op)>;
  }
}
template <size_t... I>
constexpr auto double_table(std::index_sequence<I...>) {
  return std::array<OpFn, sizeof...(I)>{double_handler<I>()...};
}
constexpr auto double_handlers = double_table(std::make_index_sequence<12 * 2 * S_CLASSES * D_CLASSES * 2>());

OpFn double_fn(unsigned op, bool byte, unsigned s, unsigned d, bool flags) {
  return double_handlers[((((op - OP_MOV) * 2 + byte) * S_CLASSES + s) * D_CLASSES + d) * 2 + flags];
}

OpFn single_fn(unsigned code, bool flags) {
  switch (code) {
    case OP1_RRC: return flags ? &h_single<OP1_RRC, true> : &h_single<OP1_RRC, false>;
    case OP1_RRC_B: return flags ? &h_single<OP1_RRC_B, true> : &h_single<OP1_RRC_B, false>;
    case OP1_SWPB: return &h_single<OP1_SWPB, false>;
    case OP1_RRA: return flags ? &h_single<OP1_RRA, true> : &h_single<OP1_RRA, false>;
    case OP1_RRA_B: return flags ? &h_single<OP1_RRA_B, true> : &h_single<OP1_RRA_B, false>;
    default: return flags ? &h_single<OP1_SXT, true> : &h_single<OP1_SXT, false>;
  }
}

constexpr OpFn push_handlers[S_CLASSES][2] = {
    {&h_push<S_REG, false>, &h_push<S_REG, true>},   {&h_push<S_IMM, false>, &h_push<S_IMM, true>},
    {&h_push<S_ABS, false>, &h_push<S_ABS, true>},   {&h_push<S_IDX, false>, &h_push<S_IDX, true>},
    {&h_push<S_AINC, false>, &h_push<S_AINC, true>},
};
constexpr OpFn call_handlers[S_CLASSES] = {&h_call<S_REG>, &h_call<S_IMM>, &h_call<S_ABS>,
                                           &h_call<S_IDX>, &h_call<S_AINC>};
constexpr OpFn branch_handlers[S_CLASSES] = {&h_branch<S_REG>, &h_branch<S_IMM>, &h_branch<S_ABS>,
                                             &h_branch<S_IDX>, &h_branch<S_AINC>};
constexpr OpFn jump_handlers[8] = {&h_jump<0>, &h_jump<1>, &h_jump<2>, &h_jump<3>,
                                   &h_jump<4>, &h_jump<5>, &h_jump<6>, &h_jump<7>};

// ---- decoding ------------------------------------------------------------------

enum : uint8_t { K_STEP, K_DOUBLE, K_SINGLE, K_PUSH, K_CALL, K_BRANCH, K_JUMP };

// What the decoder keeps of a record until the block is complete.
struct Decoded {
  uint8_t kind;
  uint8_t op;
  bool byte;
  uint8_t s, d;
  bool reads_flags, writes_flags, ends;
  uint8_t cycles;  // counted at block entry (0 for the step)
};

// The engine's source class of an operand (class cls, register r, mode as)
// of the instruction at a whose source extension word (if any) is at a + 2;
// fills op.x and op.rs. Returns S_CLASSES when the step is to run it.
unsigned source_class(const Insn& i, unsigned cls, unsigned r, bool single, uint16_t a, Op& op) {
  const uint16_t mask = i.byte ? 0x00FF : 0xFFFF;
  const uint16_t ext = word_at(static_cast<uint16_t>(a + 2));
  op.rs = static_cast<uint8_t>(r);
  switch (cls) {
    case OPD_REG:
      if (r == SR) return S_CLASSES;  // the live flags
      if (r == PC) {
        op.x = static_cast<uint16_t>((a + 2) & mask);
        return S_IMM;
      }
      return S_REG;
    case OPD_PC: op.x = static_cast<uint16_t>((a + 2) & mask); return S_IMM;
    case OPD_ZERO: op.x = 0; return S_IMM;
    case OPD_CONST: op.x = cg_constants[(r == CG2 ? 4 : 0) + i.as] & mask; return S_IMM;
    case OPD_IMMEDIATE: op.x = ext & mask; return S_IMM;
    case OPD_ABSOLUTE: op.x = ext; return S_ABS;
    case OPD_INDEXED:
      if (r == PC) {
        op.x = static_cast<uint16_t>(ext + a + 2);
        return S_ABS;
      }
      op.x = static_cast<uint16_t>(single && r == SP ? ext - 2 : ext);
      return S_IDX;
    case OPD_INDIRECT:
      if (r == PC) {
        op.x = static_cast<uint16_t>(a + 2);
        return S_ABS;
      }
      op.x = 0;
      return S_IDX;
    default:  // OPD_AUTOINC
      op.x = static_cast<uint16_t>(i.byte && r != SP ? 1 : 2);
      return S_AINC;
  }
}

template <typename Step>
void decode_fast(const Insn& i, uint16_t word, uint16_t a, Op& op, Decoded& dec, const Step& step);

// Decodes the instruction at a (even, from 0x0200 up) into op and dec;
// returns the address after its last word (up to 0x10004).
uint32_t decode_op(uint16_t a, Op& op, Decoded& dec) {
  const uint16_t word = word_at(a);
  const Insn i = insn_decode(word);
  const uint32_t end = a + 2u * i.words;
  op = Op{};
  op.addr = a;
  op.next = static_cast<uint16_t>(end);
  op.pc_src = static_cast<uint16_t>(a + 2 + (operand_has_ext(i.src) ? 2 : 0));
  dec = Decoded{K_STEP, i.op, i.byte, 0, 0, true, false, false, 0};
  const auto step = [&](bool ends) {
    dec = Decoded{K_STEP, 0, false, 0, 0, true, false, ends, 0};
  };
  if (end > 0x10000) {  // an extension word past 0xFFFF
    step(true);
    return end;
  }
  decode_fast(i, word, a, op, dec, step);
  return end;
}

template <typename Step>
void decode_fast(const Insn& i, uint16_t word, uint16_t a, Op& op, Decoded& dec, const Step& step) {
  dec.cycles = i.cycles;
  switch (i.format) {
    case FMT_JUMP:
      dec.kind = K_JUMP;
      dec.reads_flags = i.op != 7;
      dec.ends = true;
      op.y = static_cast<uint16_t>(a + 2 + 2 * ins_offset(word));
      return;
    case FMT_DOUBLE: {
      const unsigned s = source_class(i, i.src, i.rs, false, a, op);
      if (s == S_CLASSES || i.op == OP_DADD) return step(i.dst == DST_PC);
      dec.s = static_cast<uint8_t>(s);
      op.rd = i.rd;
      const uint16_t dext = word_at(static_cast<uint16_t>(op.pc_src));
      if (i.dst == DST_PC) {
        if (i.op != OP_MOV || i.byte) return step(true);
        dec.kind = K_BRANCH;
        dec.reads_flags = false;
        dec.ends = true;
        return;
      }
      if (i.dst == DST_REG) {
        if (i.rd == SR || i.rd == CG2) return step(false);
        dec.d = D_REG;
      } else if (i.dst == DST_ABSOLUTE) {
        dec.d = D_ABS;
        op.y = dext;
      } else if (i.rd == PC) {
        dec.d = D_ABS;
        op.y = static_cast<uint16_t>(dext + op.pc_src);
      } else if (i.rd == CG2) {
        return step(false);
      } else {
        dec.d = D_IDX;
        op.y = dext;
      }
      dec.kind = K_DOUBLE;
      dec.reads_flags = i.op == OP_ADDC || i.op == OP_SUBC;
      dec.writes_flags = alu_sets_flags(i.op);
      return;
    }
    case FMT_SINGLE: {
      if (!single_code_defined(i.op) || i.op == OP1_RETI) return step(i.op == OP1_RETI);
      if (single_code_is_data(i.op)) {
        if (i.src != OPD_REG || i.rd == SR) return step(i.src == OPD_PC);
        dec.kind = K_SINGLE;
        op.rd = i.rd;
        dec.reads_flags = i.op == OP1_RRC || i.op == OP1_RRC_B;
        dec.writes_flags = i.op != OP1_SWPB;
        return;
      }
      const unsigned s = source_class(i, i.src, i.rd, true, a, op);
      if (s == S_CLASSES) return step(i.op == OP1_CALL);
      dec.s = static_cast<uint8_t>(s);
      dec.reads_flags = false;
      if (i.op == OP1_CALL) {
        dec.kind = K_CALL;
        dec.ends = true;
      } else {
        dec.kind = K_PUSH;
      }
      return;
    }
    default: return step(false);
  }
}

Block* decode_block(uint16_t start) {
  if (block_count == MAX_BLOCKS || op_count + MAX_INSNS + 1 > MAX_OPS) flush();
  Block* b = &blocks[block_count++];
  b->ops = &ops[op_count];
  b->start = start;
  b->succ[0] = b->succ[1] = nullptr;
  Decoded dec[MAX_INSNS + 1];
  uint8_t stop_bytes[WINDOW] = {};
  uint32_t a = start;
  unsigned n = 0;
  for (;;) {
    Op& op = b->ops[n];
    const uint32_t end = decode_op(static_cast<uint16_t>(a), op, dec[n]);
    std::memset(code_map + a, 1, (end > 0x10000 ? 0x10000 : end) - a);
    if (n > 0) stop_bytes[a - start] = 0xFF;
    ++n;
    if (end > decoded_hi) decoded_hi = end > 0x10000 ? 0x10000 : end;
    if (dec[n - 1].ends || end >= 0x10000 || n == MAX_INSNS || end - start >= WINDOW ||
        start > 0x10000 - WINDOW) {
      a = end;
      break;
    }
    a = end;
  }
  if (start < decoded_lo) decoded_lo = start;
  // A block that does not end by itself goes on at the next address (also
  // the way on of a step that happened not to jump).
  b->ops[n] = Op{};
  b->ops[n].fn = &h_end;
  b->ops[n].addr = static_cast<uint16_t>(a);
  // Handlers, from the last record back: flags are wanted when a later
  // record reads them before overwriting them, or when the block ends first.
  bool live = true;
  unsigned counted = 0;
  for (unsigned k = n; k-- > 0;) {
    Op& op = b->ops[k];
    const Decoded& d = dec[k];
    op.left_n = static_cast<uint8_t>(n - 1 - k);
    op.left_c = static_cast<uint8_t>(counted);
    switch (d.kind) {
      case K_DOUBLE: op.fn = double_fn(d.op, d.byte, d.s, d.d, live); break;
      case K_SINGLE: op.fn = single_fn(d.op, live); break;
      case K_PUSH: op.fn = push_handlers[d.s][d.byte]; break;
      case K_CALL: op.fn = call_handlers[d.s]; break;
      case K_BRANCH: op.fn = branch_handlers[d.s]; break;
      case K_JUMP: op.fn = jump_handlers[d.op]; break;
      default: op.fn = &h_step; break;
    }
    if (op.fn == &h_step) {
      dec[k].cycles = 0;  // the step counts its own
      live = true;
    } else if (d.writes_flags) {
      live = d.reads_flags;
    } else if (d.reads_flags) {
      live = true;
    }
    counted += dec[k].cycles;
  }
  b->n = static_cast<uint8_t>(n);
  b->cycles = static_cast<uint8_t>(counted);
  std::memcpy(b->stops, stop_bytes, sizeof stop_bytes);
  op_count += n + 1;
  block_at[start / 2] = b;
  return b;
}

// Whether a stop flag of mask is set at an instruction of b after its first.
inline bool stops_inside(const Block* b, const uint8_t* stop, uint64_t mask8) {
  if (b->n == 1) return false;
  uint64_t w[2];
  std::memcpy(w, stop + b->start, sizeof w);
  return (((w[0] & b->stops[0]) | (w[1] & b->stops[1])) & mask8) != 0;
}

}  // namespace

void code_erased(uint32_t from, uint32_t to) {
  if (from < decoded_lo) from = decoded_lo;
  if (to > decoded_hi) to = decoded_hi;
  if (from < to && std::memchr(code_map + from, 1, to - from) != nullptr) cpu_disrupted |= DISRUPT_CODE;
}

void cpu_code_changed() {
  flush();
  cpu_disrupted = 0;
}

uint64_t cpu_run(uint64_t max, const uint8_t* stop, uint8_t mask) {
  if (max == 0) return 0;
  if (stop == nullptr) stop = no_stops;
  const uint64_t mask8 = 0x0101010101010101ull * mask;
  uint64_t left = max;
  uint16_t pc = reg[PC];
  uint32_t sr = reg[SR];
  bool first = true;  // the first instruction runs whatever PC and its stop flag
  Block* prev = nullptr;
  for (;;) {
    if (!first && (pc == 0xFFFF || pc < RAM_START || (stop[pc] & mask) != 0 || left == 0)) break;
    first = false;
    if ((pc & 1) == 0 && pc >= RAM_START) [[likely]] {
      Block* b;
      if (prev != nullptr && prev->succ[0] != nullptr && prev->succ[0]->start == pc) {
        b = prev->succ[0];
      } else if (prev != nullptr && prev->succ[1] != nullptr && prev->succ[1]->start == pc) {
        b = prev->succ[1];
      } else {
        b = block_at[pc / 2];
        if (b == nullptr) {
          const unsigned before = flushes;
          b = decode_block(pc);
          if (flushes != before) prev = nullptr;  // its record is gone
        }
        if (prev != nullptr) {
          prev->succ[1] = prev->succ[0];
          prev->succ[0] = b;
        }
      }
      if (left >= b->n && !stops_inside(b, stop, mask8)) [[likely]] {
        left -= b->n;
        cycles += b->cycles;
        const uint32_t out = b->ops[0].fn(b->ops, sr);
        pc = static_cast<uint16_t>(out);
        sr = out >> 16;
        prev = b;
        if (cpu_disrupted == 0) [[likely]] continue;
        left += refund;
        refund = 0;
        if (cpu_disrupted & DISRUPT_CODE) flush();
        cpu_disrupted = 0;
        prev = nullptr;
        continue;
      }
    }
    // One instruction the exact way: a stop or the count inside the block,
    // an odd PC, or PC below RAM.
    reg[PC] = pc;
    reg[SR] = static_cast<uint16_t>(sr);
    cpu_step();
    --left;
    pc = reg[PC];
    sr = reg[SR];
    if (cpu_disrupted & DISRUPT_CODE) flush();
    cpu_disrupted = 0;
    prev = nullptr;
  }
  reg[PC] = pc;
  reg[SR] = static_cast<uint16_t>(sr);
  return max - left;
}
