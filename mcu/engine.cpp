// The run engine: straight-line code decoded once into blocks of records,
// each record run by a handler specialised for its operation and operand
// classes (engine_ops.h), which ends by jumping to the next record's handler
// and, at the end of a block, into the next block.
//
// A block starts at any even address from 0x0200 up and ends after a jump, a
// write of PC or 16 instructions; its stop flags are looked at once per call
// of cpu_run, which is when they can change. Counts and cycles are added
// once per block; a block that ends early (a reset or a store into decoded
// code in its middle) gives back what it did not run.
//
// Flags that no later instruction reads before overwriting them are not
// computed, also across the jump at a block's end when the run goes straight
// on. A RET that pops the return address of the CALL it belongs to goes into
// the block there without looking it up (a ring of return addresses).
// What the engine does not run itself (undefined words, RETI, operations
// on memory of one operand, writes of R3 or PC other than a move, words past
// 0xFFFF, and every access that the bus must see: peripherals, flash, odd
// addresses, stores into decoded code) goes through cpu_step, instruction by
// instruction, so the two never disagree on what an instruction does.
//
// Before a deadline, chains run no more instructions than fit at the most
// cycles per instruction that the decoded code can take; close to it a block runs alone while every boundary in it but its end
// comes first, and the rest goes one step at a time. In device mode the
// accesses that the engine makes itself follow the device's pages
// (page_fast), and a run returns after a register write or a change of SR's
// GIE and low-power bits, for the run loop to look at time and requests.
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "mcu/engine_ops.h"
#include "mcu/io.h"
#include "mcu/jit.h"

uint8_t code_map[0x10000];
uint8_t cpu_disrupted;
uint64_t* cpu_exec_counts;
bool cpu_stops_kept;

namespace {

constexpr uint8_t page_fast_plain(unsigned page) {
  return page == 0 ? PF_REG8 : page == 1 ? PF_REG16 : page < 0x10 ? PF_READ | PF_WRITE : PF_READ;
}
template <size_t... I>
constexpr std::array<uint8_t, 256> page_fast_table(std::index_sequence<I...>) {
  return {page_fast_plain(I)...};
}

}  // namespace

std::array<uint8_t, 256> page_fast = page_fast_table(std::make_index_sequence<256>());

void page_fast_update() {
  for (unsigned p = 0; p < 256; ++p) {
    if (!io_active) {
      page_fast[p] = page_fast_plain(p);
      continue;
    }
    switch (io_page_kind[p]) {
      case PAGE_RAM: page_fast[p] = PF_READ | PF_WRITE; break;
      case PAGE_INFO:
      case PAGE_BOOT:
      case PAGE_FLASH: page_fast[p] = PF_READ; break;
      default: page_fast[p] = 0; break;
    }
  }
  cpu_code_changed();
}

namespace engine {

Block blocks[MAX_BLOCKS];
unsigned block_count;
Block* block_at[0x8000];
uint32_t decoded_lo = 0x10000;
uint32_t decoded_hi = 0;
const uint8_t* run_stop;
uint8_t run_mask;
uint64_t run_acc;
uint64_t run_epoch;
// Sixteen times the most cycles per instruction that any run of the first
// instructions of a decoded block takes, rounded up: a chain of n
// instructions takes at most n * cpi16 / 16 cycles.
uint32_t cpi16 = 16;
RetEntry ret_ring[RET_RING];
uint32_t ret_top;

namespace {

const uint8_t no_stops[0x10000] = {};

// ---- execution counts (a profile) ------------------------------------------------
// Entries per block, by a handler put before a block's first one when it is
// decoded while counts are wanted; a block that ends early takes back the
// instructions it did not run.
uint64_t block_hits[MAX_BLOCKS];
OpFn block_entry[MAX_BLOCKS];

void collect_hits() {
  for (unsigned k = 0; k < block_count; ++k) {
    if (block_hits[k] == 0) continue;
    for (unsigned i = 0; i < blocks[k].n; ++i) cpu_exec_counts[blocks[k].ops[i].addr] += block_hits[k];
    block_hits[k] = 0;
  }
}

Out h_count_entry(const Op* op, uint32_t sr, uint64_t acc) {
  const Block* b = reinterpret_cast<const Block*>(reinterpret_cast<const char*>(op) - offsetof(Block, ops));
  const size_t k = static_cast<size_t>(b - blocks);
  ++block_hits[k];
  return block_entry[k](op, sr, acc);
}

}  // namespace

#define NEXT return op[1].fn(op + 1, sr, acc)

void flush() {
  if (cpu_exec_counts != nullptr) [[unlikely]] collect_hits();
  jit_flush();
  if (decoded_hi > decoded_lo) {
    std::memset(code_map + decoded_lo, 0, decoded_hi - decoded_lo);
    std::memset(block_at + decoded_lo / 2, 0, (decoded_hi - decoded_lo + 1) / 2 * sizeof(Block*));
  }
  decoded_lo = 0x10000;
  decoded_hi = 0;
  block_count = 0;
  cpi16 = 16;
  for (RetEntry& e : ret_ring) e = RetEntry{nullptr, 0};
}

[[gnu::noinline]] Out end_early(const Op* op, uint16_t pc, uint32_t sr, uint64_t acc) {
  cpu_disrupted |= DISRUPT_EXIT;
  if (cpu_exec_counts != nullptr) [[unlikely]] {
    for (unsigned k = 1; k <= op->left_n; ++k) --cpu_exec_counts[op[k].addr];
  }
  return leave(pc, sr, acc + op->left_n - (static_cast<uint64_t>(op->left_c) << 32));
}

// The same for the block that a run starts with, whose first instruction
// runs whatever its stop flag; not kept, as the flag counts for later entries.
[[gnu::noinline]] bool stops_clear_after_first(const Block* b) {
  for (unsigned k = 1; k < b->n; ++k) {
    if ((run_stop[b->ops[k].addr] & run_mask) != 0) return false;
  }
  return true;
}

[[gnu::noinline]] bool stops_clear(const Block* b) {
  for (unsigned k = 0; k < b->n; ++k) {
    if ((run_stop[b->ops[k].addr] & run_mask) != 0) return false;
  }
  const_cast<Block*>(b)->checked = run_epoch;
  return true;
}

[[gnu::noinline]] Out enter_slow(const Block* b, uint16_t pc, uint32_t sr, uint32_t kept,
                                 uint64_t acc) {
  if (b != nullptr && static_cast<uint32_t>(acc) >= b->n && stops_clear(b)) {
    acc += (static_cast<uint64_t>(b->cycles) << 32) - b->n;
    return b->ops[0].fn(b->ops, sr, acc);
  }
  return leave(pc, kept, acc);
}

[[gnu::noinline]] Out h_reroute(const Op* op, uint32_t sr, uint64_t acc) {
  return h_step(op, sr, acc - (static_cast<uint64_t>(op->own_c) << 32));
}

// One instruction through cpu_step; in device mode a change of GIE or of
// the low-power bits returns to the run loop, which takes the requests and
// stops the clocks. A RETI that keeps the low-power bits and finds no
// request does not: the loop has nothing to do then.
inline void step_watched(uint32_t sr) {
  if (!io_active) [[likely]] {
    cpu_step();
    return;
  }
  const bool reti_before = cpu_reti_done;
  cpu_reti_done = false;
  cpu_step();
  const uint32_t changed = (sr ^ reg[SR]) & SR_WATCHED;
  if (changed != 0 && (!cpu_reti_done || changed != SR_GIE || ((reg[SR] & SR_GIE) != 0 && irq_pending != 0)))
    cpu_disrupted |= DISRUPT_IO;
  cpu_reti_done |= reti_before;
}

Out h_step(const Op* op, uint32_t sr, uint64_t acc) {
  reg[PC] = op->addr;
  reg[SR] = static_cast<uint16_t>(sr);
  // The bus and the peripherals see the exact count: the cycles of the
  // records before this one, which the accumulator holds until the block
  // returns (a rerouted record has already given back its own).
  const uint64_t ahead = (acc >> 32) - op->left_c;
  cycles += ahead;
  step_watched(sr);
  cycles -= ahead;
  sr = reg[SR];
  if (reg[PC] != op->next || cpu_disrupted != 0) [[unlikely]] return end_early(op, reg[PC], sr, acc);
  NEXT;
}

Out h_ret(const Op* op, uint32_t sr, uint64_t acc) {
  const RetEntry e = ret_ring[ret_top];
  ret_top = (ret_top - 1) % RET_RING;
  const uint16_t addr = reg[SP];
  if (!readable<false>(addr)) [[unlikely]] return h_reroute(op, sr, acc);
  reg[SP] = static_cast<uint16_t>(addr + 2);
  const uint16_t to = load<false>(addr);
  const Block* b = e.b;
  if (to != e.addr) [[unlikely]] b = block_for(to);
  return enter(b, to, sr, sr, acc);
}

Out h_cut(const Op* op, uint32_t sr, uint64_t acc) { return end_early(op - 1, op->addr, sr, acc); }

Out h_end(const Op* op, uint32_t sr, uint64_t acc) { return follow(op->on, op->addr, sr, acc); }

#undef NEXT

namespace {

// ---- handler tables ------------------------------------------------------------

bool op_fn_is_fast(const Op& op) { return op.fn != &h_step; }

OpFn double_fn(unsigned op, bool byte, unsigned s, unsigned d, bool flags) {
  const DoubleTable& table = byte ? double_byte_handlers : double_word_handlers;
  return table[(((op - OP_MOV) * S_CLASSES + s) * D_CLASSES + d) * 2 + flags];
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

// Test-and-jump handlers by operation, width, source (register, constant),
// condition (JNZ .. JL) and whether the flags are wanted.
constexpr unsigned test_jump_ops[] = {OP_CMP, OP_BIT, OP_SUB, OP_ADD, OP_AND, OP_XOR};
constexpr unsigned TEST_JUMP_OPS = sizeof test_jump_ops / sizeof test_jump_ops[0];

constexpr int test_jump_index(unsigned op) {
  for (unsigned k = 0; k < TEST_JUMP_OPS; ++k) {
    if (test_jump_ops[k] == op) return static_cast<int>(k);
  }
  return -1;
}

// Byte forms for the tests alone (CMP.B, BIT.B).
constexpr bool test_jump_kept(unsigned op, bool byte) {
  return !byte || op == OP_CMP || op == OP_BIT;
}

template <unsigned I>
constexpr OpFn test_jump_handler() {
  constexpr unsigned f = I % 2, cond = I / 2 % 7, s = I / 14 % 2, b = I / 28 % 2, op = I / 56;
  if constexpr (!test_jump_kept(test_jump_ops[op], b != 0)) {
    return nullptr;
  } else {
    return &h_test_jump<test_jump_ops[op], b != 0, s == 0 ? S_REG : S_IMM, cond, f != 0>;
  }
}
template <size_t... I>
constexpr auto test_jump_table(std::index_sequence<I...>) {
  return std::array<OpFn, sizeof...(I)>{test_jump_handler<I>()...};
}
constexpr auto test_jump_handlers =
    test_jump_table(std::make_index_sequence<TEST_JUMP_OPS * 2 * 2 * 7 * 2>());

OpFn test_jump_fn(unsigned op, bool byte, unsigned s, unsigned cond, bool flags) {
  const unsigned k = static_cast<unsigned>(test_jump_index(op));
  return test_jump_handlers[(((k * 2 + byte) * 2 + (s == S_REG ? 0 : 1)) * 7 + cond) * 2 + flags];
}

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
  bool may_end_early;  // a store that can change code or reset the CPU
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

// ---- watchpoints -----------------------------------------------------------------
// While a debugger watches memory, an instruction that may touch a watched
// byte is the step's, whose bus accesses see the watchpoints: any access at
// an address known only when it runs (indexed, indirect, the stack), and one
// at a fixed address near a watched byte. Without watchpoints nothing here
// runs; decoded code is dropped whenever they change.
bool watched_near(uint16_t addr) {
  const uint16_t even = addr & 0xFFFE;
  return (watch_map[even] | watch_map[static_cast<uint16_t>(even + 1)] |
          watch_map[static_cast<uint16_t>(even + 2)]) != 0;
}

// Whether an operand of engine class cls (S_* of a source, or D_* of a
// destination when dest) at the fixed address fixed may hit a watchpoint.
bool watch_routes(unsigned cls, bool dest, uint16_t fixed) {
  if (dest) return cls == D_IDX || (cls == D_ABS && watched_near(fixed));
  return cls == S_IDX || cls == S_AINC || (cls == S_ABS && watched_near(fixed));
}

[[gnu::noinline]] void watch_reroute(const Op& op, Decoded& dec) {
  if (dec.kind == K_STEP) return;
  const bool stack = dec.kind == K_PUSH || dec.kind == K_CALL;
  const bool source = dec.kind != K_SINGLE && dec.kind != K_JUMP && watch_routes(dec.s, false, op.x);
  const bool dest = dec.kind == K_DOUBLE && watch_routes(dec.d, true, op.y);
  if (stack || source || dest) {
    const bool ends = dec.kind == K_CALL || dec.kind == K_BRANCH;
    dec = Decoded{K_STEP, 0, false, 0, 0, true, false, ends, 0, true};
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
  dec = Decoded{K_STEP, i.op, i.byte, 0, 0, true, false, false, 0, false};
  const auto step = [&](bool ends) {
    dec = Decoded{K_STEP, 0, false, 0, 0, true, false, ends, 0, true};
  };
  // An extension word past 0xFFFF, or in a device's vacant memory (where
  // the step's fetch tells of it).
  if (end > 0x10000 || (i.words > 1 && (page_fast[(end - 2) >> 8] & PF_READ) == 0)) {
    step(true);
    return end;
  }
  decode_fast(i, word, a, op, dec, step);
  // A device's vacant memory is run by the step alone.
  if (end < 0x10000 && (page_fast[end >> 8] & PF_READ) == 0) dec.ends = true;
  if (watch_count != 0) [[unlikely]] watch_reroute(op, dec);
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
      if (s == S_CLASSES) return step(i.dst == DST_PC);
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
        // In device mode a write of SR may enable a request or stop the CPU;
        // CLRC, SETC and their kind change the flags alone.
        const bool flags_only = s == S_IMM && (i.op == OP_BIC || i.op == OP_BIS) && (op.x & SR_WATCHED) == 0;
        if (i.rd == CG2 || (i.rd == SR && io_active && !flags_only)) return step(false);
        dec.d = i.rd == SR ? D_SR : D_REG;
      } else if (i.dst == DST_ABSOLUTE) {
        dec.d = D_ABS;
        op.y = dext;
      } else if (i.rd == PC) {
        dec.d = D_ABS;
        op.y = static_cast<uint16_t>(dext + op.pc_src);
      } else if (i.rd == CG2 || (s == S_AINC && i.rs == i.rd)) {
        return step(false);  // the base moves with the source
      } else {
        dec.d = D_IDX;
        op.y = dext;
      }
      dec.kind = K_DOUBLE;
      dec.may_end_early = dec.d >= D_ABS && op_writes_back(i.op);
      dec.reads_flags = i.op == OP_ADDC || i.op == OP_SUBC || i.op == OP_DADD || dec.d == D_SR;
      dec.writes_flags = alu_sets_flags(i.op) || (dec.d == D_SR && op_writes_back(i.op));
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
      // @SP+ moves SP before the push.
      if (s == S_CLASSES || (s == S_AINC && i.rd == SP)) return step(i.op == OP1_CALL);
      dec.s = static_cast<uint8_t>(s);
      dec.reads_flags = false;
      if (i.op == OP1_CALL) {
        dec.kind = K_CALL;
        dec.ends = true;
      } else {
        dec.kind = K_PUSH;
        dec.may_end_early = true;
      }
      return;
    }
    default: return step(false);
  }
}

// Whether the code at pc overwrites all four flags before anything can read
// them or the block there can end: up to four register instructions, which
// between them set every flag before one reads it (a BIC or BIS of a
// constant on SR sets the flags of the constant). The bytes looked at count
// as decoded code, so that a store into them drops the blocks that rely on
// them.
bool flags_dead_at(uint16_t pc) {
  if ((pc & 1) != 0 || pc < RAM_START || pc > 0x10000 - SCAN) return false;
  unsigned wanted = SR_FLAGS;  // flags whose value a reader could still see
  uint32_t a = pc;
  for (int k = 0; k < 4; ++k) {
    const Insn i = insn_decode(word_at(static_cast<uint16_t>(a)));
    const uint32_t end = a + 2u * i.words;
    if (end - pc > SCAN) return false;
    std::memset(code_map + a, 1, end - a);
    if (end > decoded_hi) decoded_hi = end;
    if (a < decoded_lo) decoded_lo = a;
    unsigned reads = 0, writes = 0;
    if (i.format == FMT_DOUBLE) {
      const bool constant = i.src == OPD_ZERO || i.src == OPD_CONST || i.src == OPD_IMMEDIATE;
      if (i.dst != DST_REG || i.rd == CG2 || i.op == OP_DADD) return false;
      if (i.src == OPD_REG && i.rs == SR) return false;
      if (i.rd == SR) {
        if (!constant || (i.op != OP_MOV && i.op != OP_BIC && i.op != OP_BIS)) return false;
        const uint16_t v = i.src == OPD_IMMEDIATE ? word_at(static_cast<uint16_t>(a + 2))
                                                  : cg_constants[(i.rs == CG2 ? 4 : 0) + i.as];
        writes = i.op == OP_MOV ? SR_FLAGS : v & SR_FLAGS;
      } else {
        if (i.op == OP_ADDC || i.op == OP_SUBC) reads = SR_C;
        if (alu_sets_flags(i.op)) writes = SR_FLAGS;
      }
    } else if (i.format == FMT_SINGLE && single_code_is_data(i.op)) {
      if (i.src != OPD_REG || i.rd == SR) return false;
      if (i.op == OP1_RRC || i.op == OP1_RRC_B) reads = SR_C;
      if (i.op != OP1_SWPB) writes = SR_FLAGS;
    } else {
      return false;
    }
    if ((reads & wanted) != 0) return false;
    wanted &= ~writes;
    if (wanted == 0) return true;
    a = end;
  }
  return false;
}

[[gnu::noinline]] Block* decode_block(uint16_t start) {
  if (block_count == MAX_BLOCKS) flush();
  Block* b = &blocks[block_count++];
  b->start = start;
  b->checked = run_epoch - 1;
  Decoded dec[MAX_INSNS + 1];
  uint32_t a = start;
  unsigned n = 0;
  for (;;) {
    Op& op = b->ops[n];
    const uint32_t end = decode_op(static_cast<uint16_t>(a), op, dec[n]);
    std::memset(code_map + a, 1, (end > 0x10000 ? 0x10000 : end) - a);
    ++n;
    if (end > decoded_hi) decoded_hi = end > 0x10000 ? 0x10000 : end;
    if (dec[n - 1].ends || end >= 0x10000 || n == MAX_INSNS) {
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
    // Where a block can end early, the flags are seen.
    if (d.may_end_early) live = true;
    switch (d.kind) {
      case K_DOUBLE:
        op.fn = double_fn(d.op, d.byte, d.s, d.d, live && !(d.d == D_SR && op_writes_back(d.op)));
        break;
      case K_SINGLE: op.fn = single_fn(d.op, live); break;
      case K_PUSH: op.fn = push_handlers[d.s][d.byte]; break;
      case K_CALL: op.fn = call_handlers[d.s]; break;
      case K_BRANCH: op.fn = d.s == S_AINC && op.rs == SP ? &h_ret : branch_handlers[d.s]; break;
      case K_JUMP: op.fn = jump_handlers[d.op]; break;
      default: op.fn = &h_step; break;
    }
    if (op.fn == &h_step) {
      dec[k].cycles = 0;  // the step counts its own
      live = true;
    } else if (d.writes_flags) {
      live = d.reads_flags;
    } else if (d.reads_flags || d.may_end_early) {
      live = true;
    }
    op.exact = live;
    op.own_c = dec[k].cycles;
    counted += dec[k].cycles;
  }
  b->cut_max = static_cast<uint8_t>(n - 1);
  // An operation that sets the flags of a register right before a
  // conditional jump becomes one record.
  if (n >= 2) {
    const Decoded &t = dec[n - 2], &j = dec[n - 1];
    if (t.kind == K_DOUBLE && test_jump_index(t.op) >= 0 && test_jump_kept(t.op, t.byte) &&
        t.d == D_REG && op_fn_is_fast(b->ops[n - 2]) &&
        (t.s == S_REG || t.s == S_IMM) && j.kind == K_JUMP && j.op != 7) {
      Op& op = b->ops[n - 2];
      const Op& jump = b->ops[n - 1];
      const bool dead = flags_dead_at(jump.y) && flags_dead_at(jump.next);
      op.fn = test_jump_fn(t.op, t.byte, t.s, j.op, !dead);
      b->cut_max = static_cast<uint8_t>(n - 2);  // never between the two
      const bool decrement = (t.op == OP_SUB && op.x == 1) || (t.op == OP_ADD && op.x == 0xFFFF);
      // A counting loop runs many turns per entry: not while turns are counted.
      if (n == 2 && jump.y == start && j.op == 0 && decrement && t.s == S_IMM && !t.byte &&
          cpu_exec_counts == nullptr) {
        op.turn_c = static_cast<uint8_t>(counted);
        if (t.op == OP_SUB) {
          op.fn = dead ? &h_count_loop<OP_SUB, false> : &h_count_loop<OP_SUB, true>;
        } else {
          op.fn = dead ? &h_count_loop<OP_ADD, false> : &h_count_loop<OP_ADD, true>;
        }
      }
      op.y = jump.y;
      op.next = jump.next;
    }
  }
  b->n = static_cast<uint8_t>(n);
  b->cycles = static_cast<uint8_t>(counted);
  unsigned span = 0, sum = 0;
  for (unsigned k = 0; k < n; ++k) {
    const unsigned c = insn_decode(word_at(b->ops[k].addr)).cycles;
    if (k + 1 < n) span += c;
    sum += c;
    const uint32_t ratio = (16 * sum + k) / (k + 1);  // rounded up
    if (ratio > cpi16) cpi16 = ratio;
  }
  b->span = static_cast<uint16_t>(span);
  block_at[start / 2] = b;
  if (cpu_exec_counts != nullptr) [[unlikely]] {
    block_entry[b - blocks] = b->ops[0].fn;
    block_hits[b - blocks] = 0;
    b->ops[0].fn = &h_count_entry;
  }
  return b;
}

}  // namespace
}  // namespace engine

using namespace engine;

void code_erased(uint32_t from, uint32_t to) {
  if (from < decoded_lo) from = decoded_lo;
  if (to > decoded_hi) to = decoded_hi;
  if (from < to && std::memchr(code_map + from, 1, to - from) != nullptr) cpu_disrupted |= DISRUPT_CODE;
}

// Every later block finds a stop flag and the slow path ends the run: set
// by the bus after a watchpoint's hit, for the rest of this cpu_run.
void cpu_run_end() {
  static uint8_t every_stop[0x10000];
  if (every_stop[0] == 0) std::memset(every_stop, 0xFF, sizeof every_stop);
  run_stop = every_stop;
  run_mask = 0xFF;
  ++run_epoch;
}

void cpu_exec_collect() {
  if (cpu_exec_counts == nullptr) return;
  collect_hits();
  jit_collect();
}

void cpu_stops_added() { ++run_epoch; }

void cpu_code_changed() {
  flush();
  cpu_disrupted = 0;
}


// The instructions of b that begin before the deadline (at most left).
static uint64_t before_deadline(const Block* b, uint64_t left) {
  uint64_t at = cycles;
  unsigned k = 0;
  while (k < b->n && k < left && at < run_deadline) at += insn_decode(word_at(b->ops[k++].addr)).cycles;
  return k;
}

// After a block or a step: what the bus and the peripherals reported. True
// when the run is to return (device mode: the run loop looks again).
static bool take_disruption() {
  if (cpu_disrupted & DISRUPT_CODE) flush();
  const bool back = (cpu_disrupted & DISRUPT_IO) != 0;
  cpu_disrupted = 0;
  return back;
}

uint64_t cpu_run(uint64_t max, const uint8_t* stop, uint8_t mask) {
  if (max == 0) return 0;
  // A stop table that differs from the last call's, or that is the same
  // after a watchpoint's hit, makes no use of what was found before.
  static const uint8_t* last_stop = nullptr;
  static uint8_t last_mask = 0;
  run_stop = stop != nullptr ? stop : no_stops;
  if (!cpu_stops_kept || run_stop != last_stop || mask != last_mask) ++run_epoch;
  cpu_stops_kept = false;
  last_stop = run_stop;
  last_mask = mask;
  run_mask = mask;
  cpu_disrupted = static_cast<uint8_t>(cpu_disrupted & ~DISRUPT_IO);
  uint64_t left = max;
  uint16_t pc = reg[PC];
  uint32_t sr = reg[SR];
  bool first = true;  // the first instruction runs whatever PC, its stop flag and the deadline
  // The translator is off, or has no block that fits before the deadline:
  // the rest of the run is short and the block engine's.
  bool jit_done = jit_off != 0;
  for (;;) {
    // ---- the translator (jit.h) first, where it has code for pc ----
    if (!jit_done) [[likely]] {
      const uint64_t before = left;
      uint64_t counted = 0;
      const int j = jit_run(pc, sr, left, counted, cycles, run_stop, run_mask, run_epoch);
      cycles += counted;
      if (left != before) first = false;
      if (j == JIT_RAN) {
        if (cpu_disrupted != 0 && take_disruption()) break;  // a RETI that changed the low-power bits
        if (left == 0 || cycles >= run_deadline) break;
        continue;
      }
      if (j == JIT_STEP) goto step;  // the instruction at pc through cpu_step
      jit_done = j == JIT_LATER;
    }
    // ---- end of the translator's part ----
    // Blocks while PC is even and in RAM or flash, the room covers the next
    // block and no instruction of it has a stop flag.
    if (((static_cast<uint32_t>(pc) - RAM_START) & 0x80000001u) == 0) [[likely]] {
      const Block* b = block_at[pc / 2];
      if (b == nullptr) [[unlikely]] b = (page_fast[pc >> 8] & PF_READ) != 0 ? decode_block(pc) : nullptr;
      // The instructions that blocks may run: the count, and before a
      // deadline as many as fit at the most cycles per instruction of the
      // decoded code (a chain only enters blocks that are decoded).
      uint64_t room = left;
      if (run_deadline != UINT64_MAX) [[unlikely]] {
        const uint64_t ahead = cycles < run_deadline ? run_deadline - cycles : 0;
        const uint64_t fit = ahead < (uint64_t{1} << 48) ? ahead * 16 / cpi16 : ahead / 7;
        room = fit < left ? fit : left;
      }
      const uint32_t budget = static_cast<uint32_t>(room < CHAIN_BUDGET ? room : CHAIN_BUDGET);
      uint64_t acc = budget;
      if (b != nullptr && acc >= b->n &&
          (b->checked == run_epoch || stops_clear(b) || (first && stops_clear_after_first(b)))) [[likely]] {
        acc += (static_cast<uint64_t>(b->cycles) << 32) - b->n;
        const Out out = b->ops[0].fn(b->ops, sr, acc);
        pc = static_cast<uint16_t>(out);
        sr = out >> 16;
        first = false;
        left -= budget - static_cast<uint32_t>(run_acc);
        cycles += run_acc >> 32;
        if (cpu_disrupted != 0) [[unlikely]] {
          if (take_disruption()) break;
        }
        continue;
      }
      // Near a deadline: the block alone when every boundary in it but its
      // end comes before the deadline.
      if (b != nullptr && room < b->n && left >= b->n && run_deadline != UINT64_MAX &&
          cycles + b->span < run_deadline && (b->checked == run_epoch || stops_clear(b))) {
        acc = b->n + (static_cast<uint64_t>(b->cycles) << 32) - b->n;
        const Out out = b->ops[0].fn(b->ops, sr, acc);
        pc = static_cast<uint16_t>(out);
        sr = out >> 16;
        first = false;
        left -= b->n - static_cast<uint32_t>(run_acc);
        cycles += run_acc >> 32;
        if (take_disruption()) break;
        continue;
      }
      // The room ends inside the block: its first instructions alone, where
      // their flags are exact. Before a deadline they are as many as start
      // before it.
      uint64_t take = room;
      if (b != nullptr && run_deadline != UINT64_MAX && room < b->n) {
        take = before_deadline(b, left);
        while (take != 0 && (take > b->cut_max || !b->ops[take].exact)) --take;
      }
      if (b != nullptr && take != 0 && take < b->n && take <= b->cut_max && b->ops[take].exact &&
          (b->checked == run_epoch || stops_clear(b))) {
        Op& cut = const_cast<Op&>(b->ops[take]);
        const OpFn fn = cut.fn;
        cut.fn = &h_cut;
        const uint64_t entry = (static_cast<uint64_t>(b->cycles) << 32);
        const Out out = b->ops[0].fn(b->ops, sr, entry);
        cut.fn = fn;
        pc = static_cast<uint16_t>(out);
        sr = out >> 16;
        first = false;
        left -= b->n - static_cast<uint32_t>(run_acc);
        cycles += run_acc >> 32;
        if (take_disruption()) break;
        continue;
      }
    }
    // Otherwise one instruction the exact way, unless the run ends here.
  step:
    if (!first && (pc == 0xFFFF || pc < RAM_START || (run_stop[pc] & run_mask) != 0 || left == 0 ||
                   cycles >= run_deadline)) {
      break;
    }
    first = false;
    reg[PC] = pc;
    reg[SR] = static_cast<uint16_t>(sr);
    if (cpu_exec_counts != nullptr) [[unlikely]] ++cpu_exec_counts[pc];
    step_watched(sr);
    --left;
    pc = reg[PC];
    sr = reg[SR];
    if (cpu_disrupted != 0 && take_disruption()) break;
  }
  reg[PC] = pc;
  reg[SR] = static_cast<uint16_t>(sr);
  return max - left;
}
