// The records and handlers of the run engine (engine.cpp), shared by the
// files that build its handler tables.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mcu/alu.h"
#include "mcu/decode.h"
#include "mcu/engine.h"
#include "mcu/mcu.h"

namespace engine {

constexpr uint16_t RAM_START = 0x0200;
constexpr uint16_t RAM_END = 0x1000;
constexpr unsigned MAX_INSNS = 16;
constexpr unsigned SCAN = 16;  // bytes looked at for who overwrites the flags

struct Op;
// A handler runs its record and the rest of the block, and the blocks after
// it while it may (see run_stop). It returns the PC to go on at in bits 15-0
// and SR in bits 31-16, and leaves the accumulator in run_acc. Every handler
// ends in a call that the compiler makes a jump: the result is one register.
using OpFn = uint32_t (*)(const Op* op, uint32_t sr, uint64_t acc);
using Out = uint32_t;

struct Block;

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
  uint8_t turn_c;   // a counting loop on its own: the cycles of one turn
  uint8_t own_c;    // its cycles, counted at block entry
  bool exact;       // the flags are exact before it: a run may end there
  // The blocks at y and next once the run has met them (ends of blocks).
  mutable const Block* to;
  mutable const Block* on;
};

struct Block {
  uint8_t n;          // instructions
  uint8_t cut_max;    // a run may end after 1 .. cut_max of them (0: never)
  uint8_t cycles;     // of the instructions that the engine runs itself
  uint16_t start;
  uint16_t span;      // cycles of all instructions but the last (the steps' too)
  uint64_t checked;   // run_epoch when its stop flags were last found clear
  Op ops[MAX_INSNS + 1];
};

constexpr unsigned MAX_BLOCKS = 1 << 13;
extern Block blocks[MAX_BLOCKS];
extern unsigned block_count;
extern Block* block_at[0x8000];  // by address / 2
extern uint32_t decoded_lo;      // range of addresses with blocks or code_map bytes
extern uint32_t decoded_hi;
// The stop flags of the run in progress. The handlers carry an accumulator
// of two counts: the instructions that blocks may still run in the low 32
// bits (a block goes on into the next only while that covers the next
// block), the cycles of the blocks run in the high 32 bits. Entering a block
// adds its cycles times 2^32 minus its instruction count.
extern const uint8_t* run_stop;
extern uint8_t run_mask;
extern uint64_t run_acc;    // the accumulator when the handlers return to cpu_run
extern uint64_t run_epoch;  // one per cpu_run call: stop flags change only between calls
// Instructions between two returns to cpu_run; it also bounds the depth of
// the handlers' calls where the compiler does not turn them into jumps.
constexpr uint32_t CHAIN_BUDGET = 1024;

inline uint32_t pack(uint16_t pc, uint32_t sr) { return pc | sr << 16; }

// The return addresses of the CALLs that the handlers ran, with the blocks
// decoded there, innermost at ret_top, in a ring that deeper calls wrap
// around: a RET that pops the address kept on top goes into its block
// without the lookup, which would wait on the popped word. Any other RET
// looks the block up. An entry's block is the one decoded at its address,
// as flush() empties the ring; an empty entry is {null, 0}, and address 0
// has no block.
struct RetEntry {
  const Block* b;
  uint16_t addr;
};
constexpr unsigned RET_RING = 32;  // a power of two
extern RetEntry ret_ring[RET_RING];
extern uint32_t ret_top;

void flush();

// ---- memory access -----------------------------------------------------------

inline uint16_t word_at(uint16_t addr) {
  uint16_t w;
  std::memcpy(&w, memory + addr, 2);
  return static_cast<uint16_t>(w);
}

// The accesses that the engine makes itself: reads that the bus passes
// without a rule or a side effect (from 0x0200 up, bytes of the 8-bit
// registers but the two receive buffers, words of the 16-bit ones), and RAM
// writes outside decoded code, aligned for words. Any other access makes the
// whole instruction go through cpu_step (h_reroute), checked before the
// instruction changes anything. Reading the registers directly keeps a
// firmware's polling loop (BIT.B #x, &IFG1; JZ) in the engine.
static_assert((U0RXBUF | 8) == U1RXBUF && (U1RXBUF | 8) == U1RXBUF);
template <bool BYTE>
[[gnu::always_inline]] inline bool readable(uint16_t addr) {
  const uint8_t f = page_fast[addr >> 8];
  if constexpr (BYTE) return (f & PF_READ) != 0 || ((f & PF_REG8) != 0 && (addr | 8) != U1RXBUF);
  return (addr & 1) == 0 && (f & (PF_READ | PF_REG16)) != 0;
}

template <bool BYTE>
[[gnu::always_inline]] inline bool writable(uint16_t addr) {
  if ((page_fast[addr >> 8] & PF_WRITE) == 0) return false;
  if (!BYTE && (addr & 1) != 0) return false;
  return (code_map[addr] | (BYTE ? 0 : code_map[addr + 1])) == 0;
}

template <bool BYTE>
[[gnu::always_inline]] inline uint16_t load(uint16_t addr) {
  if constexpr (BYTE) return memory[addr];
  return word_at(addr);
}

template <bool BYTE>
[[gnu::always_inline]] inline void store(uint16_t addr, uint16_t v) {
  if constexpr (BYTE) {
    memory[addr] = static_cast<uint8_t>(v);
  } else {
    std::memcpy(memory + addr, &v, 2);
  }
}

// The block ends after op, which did not end it by itself.
// Back to cpu_run.
inline Out leave(uint16_t pc, uint32_t sr, uint64_t acc) {
  run_acc = acc;
  return pack(pc, sr);
}

Out end_early(const Op* op, uint16_t pc, uint32_t sr, uint64_t acc);

// Whether no stop flag of the run's mask is set at an instruction of b; a
// block found clear is not looked at again in the same run.
bool stops_clear(const Block* b);

// Going on into block b (null: none there yet) at pc: the checks that fail
// rarely, out of line, so that the handlers stay free of calls but tail
// calls. sr goes into b, kept when the run returns to cpu_run instead.
Out enter_slow(const Block* b, uint16_t pc, uint32_t sr, uint32_t kept, uint64_t acc);

[[gnu::always_inline]] inline Out enter(const Block* b, uint16_t pc, uint32_t sr, uint32_t kept,
                                        uint64_t acc) {
  if (b != nullptr && static_cast<uint32_t>(acc) >= b->n && b->checked == run_epoch) [[likely]] {
    acc += (static_cast<uint64_t>(b->cycles) << 32) - b->n;
    return b->ops[0].fn(b->ops, sr, acc);
  }
  return enter_slow(b, pc, sr, kept, acc);
}

// The block at pc if it is decoded.
inline const Block* block_for(uint16_t pc) {
  if (((static_cast<uint32_t>(pc) - RAM_START) & 0x80000001u) != 0) return nullptr;
  return block_at[pc / 2];
}

// The end of a block: straight into the block at pc when it is decoded and
// may run, else back to cpu_run.
[[gnu::always_inline]] inline Out go_on(uint16_t pc, uint32_t sr, uint64_t acc) {
  return enter(block_for(pc), pc, sr, sr, acc);
}

// The same for a fixed way on, whose block is kept in the record.
[[gnu::always_inline]] inline Out follow(const Block*& cached, uint16_t pc, uint32_t sr,
                                         uint64_t acc) {
  if (cached == nullptr) [[unlikely]] cached = block_for(pc);
  return enter(cached, pc, sr, sr, acc);
}

#define NEXT return op[1].fn(op + 1, sr, acc)

// ---- operands ------------------------------------------------------------------

// Source classes of the engine: every constant, immediate and PC value is a
// constant of the record, and symbolic and @PC addresses are absolute.
enum : uint8_t { S_REG, S_IMM, S_ABS, S_IDX, S_AINC, S_CLASSES };
enum : uint8_t { D_REG, D_SR, D_ABS, D_IDX, D_CLASSES };

constexpr bool in_memory(unsigned s) { return s == S_ABS || s == S_IDX || s == S_AINC; }

// The address of a memory source, before @Rn+ moves its register.
template <unsigned S>
[[gnu::always_inline]] inline uint16_t source_addr(const Op* op) {
  if constexpr (S == S_ABS) return op->x;
  else if constexpr (S == S_IDX) return static_cast<uint16_t>(op->x + reg[op->rs]);
  else return reg[op->rs];
}

// The source value, once its address (for a memory source) has been checked.
template <unsigned S, bool BYTE>
[[gnu::always_inline]] inline uint16_t source(const Op* op, uint16_t addr) {
  if constexpr (S == S_REG) {
    return BYTE ? reg[op->rs] & 0xFF : reg[op->rs];
  } else if constexpr (S == S_IMM) {
    return op->x;
  } else {
    if constexpr (S == S_AINC) reg[op->rs] = static_cast<uint16_t>(addr + op->x);
    return load<BYTE>(addr);
  }
}

// ---- handlers ------------------------------------------------------------------

// The instruction through cpu_step after all; its cycles were counted with
// the block's, and cpu_step counts them again.
Out h_reroute(const Op* op, uint32_t sr, uint64_t acc);

template <unsigned OP, bool BYTE, unsigned S, unsigned D, bool FLAGS>
Out h_double(const Op* op, uint32_t sr, uint64_t acc) {
  constexpr AluWidth w = BYTE ? ALU_BYTE : ALU_WORD;
  uint16_t saddr = 0;
  if constexpr (in_memory(S)) {
    saddr = source_addr<S>(op);
    if (!readable<BYTE>(saddr)) [[unlikely]] return h_reroute(op, sr, acc);
  }
  uint16_t daddr = 0;
  if constexpr (D == D_ABS || D == D_IDX) {
    daddr = D == D_ABS ? op->y : static_cast<uint16_t>(op->y + reg[op->rd]);
    const bool fast = op_writes_back(OP) ? writable<BYTE>(daddr) : readable<BYTE>(daddr);
    if (!fast) [[unlikely]] return h_reroute(op, sr, acc);
  }
  const uint16_t src = source<S, BYTE>(op, saddr);
  uint16_t dst = 0;
  if constexpr (D == D_REG) {
    if constexpr (OP != OP_MOV) dst = static_cast<uint16_t>(reg[op->rd] & w.mask);
  } else if constexpr (D == D_SR) {
    dst = static_cast<uint16_t>(sr & w.mask);
  } else if constexpr (OP != OP_MOV) {
    dst = load<BYTE>(daddr);
  }
  uint16_t flags = static_cast<uint16_t>(sr);
  const uint16_t result = alu_double<OP>(dst, src, w, flags);
  if constexpr (FLAGS) sr = flags;
  if constexpr (op_writes_back(OP)) {
    if constexpr (D == D_REG) {
      reg[op->rd] = result;
    } else if constexpr (D == D_SR) {
      sr = result;  // replaces the flags just computed
    } else {
      store<BYTE>(daddr, result);
    }
  }
  NEXT;
}

// Where a push lands, or 0 when the full bus must make it.
[[gnu::always_inline]] inline uint16_t push_addr() {
  const uint16_t sp = static_cast<uint16_t>(reg[SP] - 2);
  return writable<false>(sp) ? sp : 0;
}

// A single-operand data operation on a register.
template <unsigned CODE, bool FLAGS>
Out h_single(const Op* op, uint32_t sr, uint64_t acc) {
  const uint16_t v = (CODE & 1) != 0 ? reg[op->rd] & 0xFF : reg[op->rd];
  uint16_t flags = static_cast<uint16_t>(sr);
  reg[op->rd] = alu_single<CODE>(v, flags);
  if constexpr (FLAGS) sr = flags;
  NEXT;
}

template <unsigned S, bool BYTE>
Out h_push(const Op* op, uint32_t sr, uint64_t acc) {
  uint16_t addr = 0;
  if constexpr (in_memory(S)) {
    addr = source_addr<S>(op);
    if (!readable<BYTE>(addr)) [[unlikely]] return h_reroute(op, sr, acc);
  }
  const uint16_t sp = push_addr();
  if (sp == 0) [[unlikely]] return h_reroute(op, sr, acc);
  const uint16_t v = source<S, BYTE>(op, addr);
  reg[SP] = sp;
  store<false>(sp, v);
  NEXT;
}

// A CALL's return address and its block (kept in the record's on once
// decoded) go on top of the return ring.
[[gnu::always_inline]] inline void ret_push(const Op* op) {
  const Block* b = op->on;
  if (b == nullptr) [[unlikely]] b = op->on = block_for(op->next);
  ret_top = (ret_top + 1) % RET_RING;
  ret_ring[ret_top] = RetEntry{b, b != nullptr ? op->next : uint16_t{0}};
}

// Block ends: CALL, MOV to PC (RET and branches), jumps, fall-through.
template <unsigned S>
Out h_call(const Op* op, uint32_t sr, uint64_t acc) {
  uint16_t addr = 0;
  if constexpr (in_memory(S)) {
    addr = source_addr<S>(op);
    if (!readable<false>(addr)) [[unlikely]] return h_reroute(op, sr, acc);
  }
  const uint16_t sp = push_addr();
  if (sp == 0) [[unlikely]] return h_reroute(op, sr, acc);
  const uint16_t to = source<S, false>(op, addr);
  reg[SP] = sp;
  store<false>(sp, op->next);
  ret_push(op);
  if constexpr (S == S_IMM) {
    return follow(op->to, to, sr, acc);
  } else {
    return go_on(to, sr, acc);
  }
}

template <unsigned S>
Out h_branch(const Op* op, uint32_t sr, uint64_t acc) {
  uint16_t addr = 0;
  if constexpr (in_memory(S)) {
    addr = source_addr<S>(op);
    if (!readable<false>(addr)) [[unlikely]] return h_reroute(op, sr, acc);
  }
  return go_on(source<S, false>(op, addr), sr, acc);
}

// RET (MOV @SP+, PC): the top of the return ring comes off whether it
// matches or not, as the CALL that pushed it returns here or never will.
Out h_ret(const Op* op, uint32_t sr, uint64_t acc);

template <unsigned COND>
[[gnu::always_inline]] inline bool jump_taken(uint32_t sr) {
  if constexpr (COND == 0) return (sr & SR_Z) == 0;                         // JNZ
  else if constexpr (COND == 1) return (sr & SR_Z) != 0;                    // JZ
  else if constexpr (COND == 2) return (sr & SR_C) == 0;                    // JNC
  else if constexpr (COND == 3) return (sr & SR_C) != 0;                    // JC
  else if constexpr (COND == 4) return (sr & SR_N) != 0;                    // JN
  else if constexpr (COND == 5) return (((sr >> 2) ^ (sr >> 8)) & 1) == 0;  // JGE: N = V
  else if constexpr (COND == 6) return (((sr >> 2) ^ (sr >> 8)) & 1) != 0;  // JL: N != V
  else return true;                                                         // JMP
}

template <unsigned COND>
Out h_jump(const Op* op, uint32_t sr, uint64_t acc) {
  if (jump_taken<COND>(sr)) return follow(op->to, op->y, sr, acc);
  return follow(op->on, op->next, sr, acc);
}

// An operation on a register that sets the flags (CMP, BIT and TST, which
// is CMP #0, but also the ADD and SUB of counting loops, AND and XOR), then a
// conditional jump: one record. When no instruction can see its flags (FLAGS false: both ways on
// overwrite them first, and the run goes straight on into the next block),
// only the condition is computed.
// Whether the jump COND is taken after OP on dst and src: the flags rule of
// alu.h for the one flag (or two) that COND reads, without forming SR.
template <unsigned OP, unsigned COND>
[[gnu::always_inline]] inline bool taken_after(uint32_t dst, uint32_t src, AluWidth w) {
  uint32_t value, carry, negative, overflow;
  if constexpr (OP == OP_CMP || OP == OP_SUB || OP == OP_ADD) {
    const uint32_t sum = OP == OP_ADD ? dst + src : dst + (src ^ w.mask) + 1;
    value = sum & w.mask;
    carry = (sum >> 1) & w.sign;
    negative = sum & w.sign;
    overflow = (OP == OP_ADD ? (dst ^ sum) & (src ^ sum) : (src ^ dst) & (dst ^ sum)) & w.sign;
  } else {
    value = (OP == OP_XOR ? dst ^ src : dst & src) & w.mask;
    carry = value;
    negative = value & w.sign;
    overflow = OP == OP_XOR ? dst & src & w.sign : 0;
  }
  if constexpr (COND == 0) return value != 0;                          // JNZ
  else if constexpr (COND == 1) return value == 0;                     // JZ
  else if constexpr (COND == 2) return carry == 0;                     // JNC
  else if constexpr (COND == 3) return carry != 0;                     // JC
  else if constexpr (COND == 4) return negative != 0;                  // JN
  else if constexpr (COND == 5) return (negative != 0) == (overflow != 0);  // JGE
  else return (negative != 0) != (overflow != 0);                      // JL
}

template <unsigned OP, bool BYTE, unsigned S, unsigned COND, bool FLAGS>
Out h_test_jump(const Op* op, uint32_t sr, uint64_t acc) {
  constexpr AluWidth w = BYTE ? ALU_BYTE : ALU_WORD;
  const uint16_t src = source<S, BYTE>(op, 0);
  const uint16_t dst = static_cast<uint16_t>(reg[op->rd] & w.mask);
  uint16_t flags = static_cast<uint16_t>(sr);
  const uint16_t result = alu_double<OP>(dst, src, w, flags);
  if constexpr (op_writes_back(OP)) reg[op->rd] = result;
  const bool taken = taken_after<OP, COND>(dst, src, w);
  const uint16_t pc = taken ? op->y : op->next;
  const Block*& cached = taken ? op->to : op->on;
  if constexpr (!FLAGS) {
    // Only the next block, run at once, can see these flags: it overwrites them.
    if (cached == nullptr) [[unlikely]] cached = block_for(pc);
    return enter(cached, pc, sr, flags, acc);
  }
  return follow(cached, pc, flags, acc);
}

// A delay loop, dec Rn (SUB #1 or ADD #-1) and JNZ back to itself, alone in
// its block: the turns that jump back again, as many as the count allows,
// at once; then the last of them as usual.
template <unsigned OP, bool FLAGS>
Out h_count_loop(const Op* op, uint32_t sr, uint64_t acc) {
  const uint16_t v = reg[op->rd];
  const uint32_t turns = v == 0 ? 0x10000 : v;  // until it falls through
  const uint32_t allowed = static_cast<uint32_t>(acc) / 2;
  const uint32_t more = turns - 1 < allowed ? turns - 1 : allowed;
  reg[op->rd] = static_cast<uint16_t>(v - more);
  acc += (static_cast<uint64_t>(more) * op->turn_c << 32) - 2 * uint64_t{more};
  return h_test_jump<OP, false, S_IMM, 0, FLAGS>(op, sr, acc);
}

// Where cpu_run ends a block early because its count ends there.
Out h_cut(const Op* op, uint32_t sr, uint64_t acc);

Out h_end(const Op* op, uint32_t sr, uint64_t acc);

// The instruction the exact way. It ends the block early when it did not go
// on to the next record: it wrote PC, or reset the CPU, or changed code.
Out h_step(const Op* op, uint32_t sr, uint64_t acc);

// Which double-operand forms have handlers of their own: SR is a destination
// of MOV, BIC and BIS (the flag instructions) from a register or constant.
constexpr bool double_form_kept(unsigned op, unsigned s, unsigned d) {
  if (d != D_SR) return true;
  return (op == OP_MOV || op == OP_BIC || op == OP_BIS) && (s == S_REG || s == S_IMM);
}

// Double-operand handlers of one width by operation (MOV .. AND), source
// class, destination class and whether the flags are wanted; the step for
// the rest. Each width is a table of its own, built in a file of its own
// (engine_word.cpp, engine_byte.cpp) so that the two compile side by side.
constexpr unsigned DOUBLE_FORMS = 12 * S_CLASSES * D_CLASSES * 2;
using DoubleTable = std::array<OpFn, DOUBLE_FORMS>;

template <bool BYTE, unsigned I>
constexpr OpFn double_handler() {
  constexpr unsigned f = I % 2, d = I / 2 % D_CLASSES, s = I / 2 / D_CLASSES % S_CLASSES;
  constexpr unsigned op = OP_MOV + I / 2 / D_CLASSES / S_CLASSES;
  if constexpr (!double_form_kept(op, s, d)) {
    return &h_step;
  } else {
    return &h_double<op, BYTE, s, d, f != 0 && alu_sets_flags(op)>;
  }
}
template <bool BYTE, size_t... I>
constexpr DoubleTable double_table(std::index_sequence<I...>) {
  return DoubleTable{double_handler<BYTE, I>()...};
}
extern const DoubleTable double_word_handlers;
extern const DoubleTable double_byte_handlers;

#undef NEXT

}  // namespace engine
