// The translator (jit.h) on x86-64 hosts, with the xbyak code generator,
// for the System V calling convention and for 64-bit Windows'.
//
// Host registers while translated code runs:
//   rbp      &memory[0]; every global it uses lies within 2 GiB of it
//   ebx      SR (exact wherever a later instruction or an exit can see it)
//   r14      instructions the run may still take
//   r15      cycles until the deadline (NO_LIMIT without one)
//   eax ecx edx  scratch
//   esi edi r8d-r13d  the eight busiest MSP430 registers, zero-extended
// A block's entry takes its instruction count and cycles from r14 and r15
// at once and gives back what it did not run when it leaves early. A block
// that cannot be taken whole leaves to cpu_run; there a copy of its first
// instructions, as many as begin before the deadline and fit the count,
// runs and leaves (or the block engine runs the rest), so every boundary
// the engine would stop at is kept.
//
// Memory: reads from 0x0200 up (words aligned) run here, writes only into
// RAM outside decoded code (words aligned); every other access leaves before
// the instruction, which then goes through cpu_step (JIT_STEP). So do
// instructions that are not translated: RETI, SR as a source, writes of SR
// other than its flags, of PC other than a move, operations on memory of one
// operand, undefined words. Flags are formed with LAHF or set-byte
// instructions from the host's flags where a later instruction reads them,
// the block ends, or an instruction may leave (there the exit forms them
// from the operands when it can).
//
// CALL pushes the MSP430 return address and a host frame (the return
// address beside the host return), RET compares the popped address with the
// frame's and returns through the host's own return prediction when they
// agree; else it looks the target up, at its own site. Frames never outlive
// a run: every exit puts the host stack back. With a device, whose events
// end runs all the time, there are no host frames.
//
// The two calling conventions differ in the entry's argument registers, in
// the registers C keeps (Windows keeps rsi and rdi, which hold MSP430
// registers here, so the entry saves them too) and in what a call into C
// needs (emit_c_call). No xmm register is used.
//
// While a profile counts, each block counts its entries (and what it left
// before when it leaves early), and follows the profile's calls at the
// start of blocks where it has set a mark ("the profile" below).
#define XBYAK_NO_EXCEPTION
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <xbyak/xbyak.h>
#ifdef _WIN32
#undef NEAR  // windows.h's empty macro; the name is ours here
#endif

#include "mcu/calls.h"
#include "mcu/engine_ops.h"
#include "mcu/io.h"
#include "mcu/jit.h"

int jit_off;
unsigned jit_hot = 2;
uint32_t jit_code_limit = uint32_t{4} << 20;
JitStats jit_stats;

bool jit_available() { return true; }

namespace {

using namespace Xbyak::util;
using Xbyak::Label;
constexpr auto NEAR = Xbyak::CodeGenerator::T_NEAR;

constexpr size_t CODE_SIZE = size_t{4} << 20;
constexpr size_t BLOCK_ROOM = size_t{16} << 10;  // more than any one block takes
constexpr unsigned MAX_LEN = 32;                 // instructions of a block
constexpr uint64_t NO_LIMIT = uint64_t{1} << 62;
constexpr unsigned HOST_FRAMES = 256;            // CALL frames on the host stack
constexpr unsigned BATCH = 8;                    // blocks translated along with one
constexpr uint16_t FLAG_BITS = SR_C | SR_Z | SR_N | SR_V;
constexpr unsigned MAPPED = 8;
constexpr int host_regs[MAPPED] = {6, 7, 8, 9, 10, 11, 12, 13};  // esi edi r8d-r13d

// State that the generated code reaches through rbp.
struct Context {
  uint64_t saved_rsp;  // the host stack at entry
  uint64_t floor;      // the deepest the CALL frames may go
  uint64_t n_out, c_out;
  uint8_t reason;      // 0: JIT_RAN, 1: JIT_STEP
  uint32_t xor_v;      // V of the XOR in progress, at bit 8
  // A profile's clocks: cycles and instructions counted are these minus
  // r15 and r14 (at a block's start, before it takes its counts).
  uint64_t cyc_base, ins_base;
  // What a hook passes to C.
  uint64_t hook_cycles, hook_insns;
  uint32_t hook_pc, hook_sp, hook_ret;
  int32_t hook_slot;
  uint8_t flush_wanted;  // a hook added a mark: the blocks go
  uint8_t flags_set;     // a stop flag was set: the block engine's blocks look again
};
Context ctx;
const void* entry_at[0x8000];  // translated block by address / 2
uint8_t heat[0x8000];
uint8_t untranslatable[0x8000];
uint8_t block_n[0x8000], block_c[0x8000];  // instructions and cycles of the block
std::vector<uint16_t> touched;  // slots set in the tables above
// While a profile counts: entries per block, instructions that blocks left
// before (by address), and the addresses of each block's instructions.
uint64_t block_hits[0x8000];
uint64_t left_before[0x10000];
std::vector<uint16_t> left_listed;  // addresses in left_before
std::vector<uint16_t> block_addrs;
uint32_t block_addr_from[0x8000];
// Calls that translated code pushes itself: the edge + 1 of each call site
// (0: not yet known), filled the first time the profile pushes its frame.
constexpr unsigned CALL_SLOTS = 0x4000;
uint32_t call_slots[CALL_SLOTS];
unsigned call_slot_count;
size_t common_size;             // of the common routines, before the blocks
// C Z N bits (SR positions) by the host flags byte of LAHF: ADD-like (C is
// CF), SUB-like (C is not CF), logic (C is not ZF) and Z N alone.
uint8_t flag_table[4][256];
enum : uint8_t { FT_ARITH, FT_SUB, FT_LOGIC, FT_ZN };
// The same with V (bit 8) for ADD-like and SUB-like operations, by the
// LAHF byte times 256 plus OF.
uint16_t flag_table_of[2][0x10000];
// What form_flags adds: nothing, the bits in edx, XOR's V.
enum : uint8_t { EXTRA_NONE, EXTRA_EDX, EXTRA_XOR_V };

uint8_t* code;  // CODE_SIZE bytes, writable or executable, never both
Xbyak::CodeGenerator* gen;
bool ready, broken;
int host_of[16];  // host register index of an MSP430 register, -1: in reg[]
uint32_t usage[16];  // register uses by the translated code since the mapping was chosen
unsigned blocks_since_map;
bool remap_wanted;
unsigned remaps;  // a few at most: each drops every block

// Common routines, emitted first after every flush.
using EnterFn = uint64_t (*)(const void* target, uint64_t n_left, uint64_t c_left, uint32_t sr);
EnterFn enter_code;
const uint8_t* exit_chain;  // eax: PC
const uint8_t* exit_step;   // eax: PC of the instruction for cpu_step
const uint8_t* indirect;    // eax: PC to go on at

// Jumps to blocks not yet translated: the rel32 fields to patch later.
struct Pending {
  uint16_t target;
  uint8_t* field;
};
std::vector<Pending> pending;
// The 8-byte pieces of memory that hold translated instructions, for the
// stop-flag check (a flag beside translated code counts too).
std::vector<uint16_t> pieces;
uint8_t piece_listed[0x10000 / 8];
uint64_t stops_epoch = UINT64_MAX;
const uint8_t* stops_table;
uint8_t stops_mask;
bool spans_stale;
// The pieces as runs of neighbours, first and last piece, for the check.
std::vector<std::pair<uint16_t, uint16_t>> spans;
bool stops_found;
// Blocks cut short before a deadline or the end of the count: the first k
// instructions of a translated block. They leave at their end and never
// chain, so the run stops at the first boundary at or past the deadline;
// each is translated once it is as hot as a block. One row per block that
// was asked for (cut_row: index + 1 by address / 2).
struct CutRow {
  const uint8_t* entry[MAX_LEN + 1];
  uint8_t asked[MAX_LEN + 1];
  uint16_t begins[MAX_LEN];  // cycles before each instruction of the block
  uint16_t slot;
  uint8_t n;
};
std::vector<CutRow> cut_rows;
uint16_t cut_row[0x8000];
bool prefix_mode;  // translating a cut block

int32_t disp(const void* p) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(memory));
}
bool near_memory(const void* p) {
  const intptr_t d = reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(memory);
  return d > INT32_MIN / 2 && d < INT32_MAX / 2;
}

const int32_t REG = disp(reg);
Xbyak::Address reg_word(unsigned r) { return word[rbp + REG + 2 * static_cast<int32_t>(r)]; }

// ---- code memory: the host's calls ------------------------------------------------

// Pages of code memory are writable or executable, never both.
enum : int { CODE_WRITE, CODE_RUN };

#ifdef _WIN32
// Writable pages, or nullptr.
uint8_t* code_reserve(size_t size) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
size_t host_page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
bool code_protect(uint8_t* p, size_t n, int mode) {
  DWORD before;
  if (VirtualProtect(p, n, mode == CODE_RUN ? PAGE_EXECUTE_READ : PAGE_READWRITE, &before) == 0) {
    return false;
  }
  // What was written is what the processor fetches.
  return mode != CODE_RUN || FlushInstructionCache(GetCurrentProcess(), p, n) != 0;
}
#else
uint8_t* code_reserve(size_t size) {
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
}
size_t host_page_size() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 0;
}
// x86 fetches what was stored: no cache to flush.
bool code_protect(uint8_t* p, size_t n, int mode) {
  return mprotect(p, n, mode == CODE_RUN ? PROT_READ | PROT_EXEC : PROT_READ | PROT_WRITE) == 0;
}
#endif

// The bytes of the code memory that are writable now (a window of whole
// pages around the code being written); the rest is executable.
size_t page_size = 4096;
size_t win_from, win_to;

void protect_range(size_t from, size_t to, int mode) {
  from &= ~(page_size - 1);
  to = (to + page_size - 1) & ~(page_size - 1);
  if (to > CODE_SIZE) to = CODE_SIZE;
  if (from < to && !code_protect(code + from, to - from, mode)) broken = true;
}

// Opens from .. to for writing; close_window makes it executable again.
// False when the host refused: nothing may be written then (broken).
bool open_window(size_t from, size_t to) {
  win_from = from & ~(page_size - 1);
  win_to = (to + page_size - 1) & ~(page_size - 1);
  if (win_to > CODE_SIZE) win_to = CODE_SIZE;
  protect_range(win_from, win_to, CODE_WRITE);
  return !broken;
}
void close_window() { protect_range(win_from, win_to, CODE_RUN); }

// A rel32 field of older code, outside the window perhaps.
void patch(uint8_t* field, int32_t rel) {
  const size_t at = static_cast<size_t>(field - code);
  const bool outside = at < win_from || at + 4 > win_to;
  if (outside) protect_range(at, at + 4, CODE_WRITE);
  if (broken) return;
  std::memcpy(field, &rel, 4);
  if (!outside) return;
  // Back to executable, but for a page of the window (a field across its edge).
  const size_t first = at & ~(page_size - 1), last = (at + 3) & ~(page_size - 1);
  for (size_t p = first; p <= last; p += page_size) {
    if (p < win_from || p >= win_to) protect_range(p, p + page_size, CODE_RUN);
  }
}

// ---- register mapping ------------------------------------------------------------

// Register uses of the code the block engine has decoded: what has run.
void count_engine_usage() {
  for (unsigned k = 0; k < engine::block_count; ++k) {
    const engine::Block& b = engine::blocks[k];
    uint32_t a = b.start;
    for (unsigned n = 0; n < b.n && a < 0x10000; ++n) {
      const Insn i = insn_decode(engine::word_at(static_cast<uint16_t>(a)));
      if (i.format == FMT_DOUBLE) {
        ++usage[i.rs];
        ++usage[i.rd];
      } else if (i.format == FMT_SINGLE) {
        ++usage[i.rd];
      }
      a += 2u * i.words;
    }
  }
}

// SP and the seven registers most used by the code that ran so far.
void choose_mapping() {
  count_engine_usage();
  bool taken[16] = {};
  int order[MAPPED];
  order[0] = SP;
  taken[SP] = true;
  // Without figures: the argument registers of compiled C first.
  static constexpr int defaults[] = {12, 13, 14, 15, 4, 5, 6, 7, 8, 9, 10, 11};
  for (unsigned k = 1; k < MAPPED; ++k) {
    int best = -1;
    for (int r : defaults) {
      if (!taken[r] && (best < 0 || usage[r] > usage[best])) best = r;
    }
    order[k] = best;
    taken[best] = true;
  }
  for (int& h : host_of) h = -1;
  for (unsigned k = 0; k < MAPPED; ++k) host_of[order[k]] = host_regs[k];
  std::memset(usage, 0, sizeof usage);
  blocks_since_map = 0;
}

// Whether the figures now ask for another mapping.
bool mapping_stale() {
  int worst_in = -1, best_out = -1;
  for (int r = 4; r < 16; ++r) {
    if (host_of[r] >= 0) {
      if (worst_in < 0 || usage[r] < usage[worst_in]) worst_in = r;
    } else if (best_out < 0 || usage[r] > usage[best_out]) {
      best_out = r;
    }
  }
  return worst_in >= 0 && best_out >= 0 && usage[best_out] > 2 * usage[worst_in] + 8;
}

// ---- the common routines ---------------------------------------------------------

// The host's calling convention: where the entry finds its arguments, and
// the registers that C keeps and translated code uses, which the entry saves.
using Xbyak::Operand;
#ifdef _WIN32
constexpr int arg_regs[] = {Operand::RCX, Operand::RDX, Operand::R8, Operand::R9};
constexpr int kept_regs[] = {Operand::RBX, Operand::RBP, Operand::RSI, Operand::RDI,
                             Operand::R12, Operand::R13, Operand::R14, Operand::R15};
// The MSP430 registers' host registers that C may change.
constexpr int lost_regs[] = {Operand::R8, Operand::R9, Operand::R10, Operand::R11};
constexpr uint32_t SHADOW = 32;  // the callee's, above the return address
#else
constexpr int arg_regs[] = {Operand::RDI, Operand::RSI, Operand::RDX, Operand::RCX};
constexpr int kept_regs[] = {Operand::RBX, Operand::RBP, Operand::R12, Operand::R13, Operand::R14, Operand::R15};
constexpr int lost_regs[] = {Operand::RSI, Operand::RDI, Operand::R8, Operand::R9, Operand::R10, Operand::R11};
constexpr uint32_t SHADOW = 0;
#endif
constexpr unsigned N_KEPT = sizeof kept_regs / sizeof kept_regs[0];
// Below the saved registers: the stack 16-byte aligned in translated code.
constexpr uint32_t ENTRY_PAD = N_KEPT % 2 == 0 ? 8 : 0;
Xbyak::Reg64 arg_reg(unsigned k) { return Xbyak::Reg64(arg_regs[k]); }

// A call from translated code into C: fn(rax, rdx), its answer in rax; rcx
// and rdx are lost, every other register stays. Around the call the stack
// is 16-byte aligned whatever it was, with the shadow space Windows gives
// the callee. fn sees reg[] as the last exit left it, and neither
// translates nor drops code.
void emit_c_call(const void* fn) {
  auto& a = *gen;
  for (int r : lost_regs) a.push(Xbyak::Reg64(r));
  a.mov(arg_reg(0), rax);
  if (arg_regs[1] != Operand::RDX) a.mov(arg_reg(1), rdx);
  a.mov(rax, rsp);
  a.and_(rsp, -16);
  a.sub(rsp, SHADOW + 16);
  a.mov(ptr[rsp + SHADOW], rax);  // the stack before
  a.mov(rax, reinterpret_cast<uint64_t>(fn));
  a.call(rax);
  a.mov(rsp, ptr[rsp + SHADOW]);
  for (size_t k = sizeof lost_regs / sizeof lost_regs[0]; k-- > 0;) a.pop(Xbyak::Reg64(lost_regs[k]));
}

void emit_common() {
  auto& a = *gen;
  // Entry: target, instructions, cycles, SR.
  a.align(16);
  enter_code = reinterpret_cast<EnterFn>(const_cast<uint8_t*>(a.getCurr()));
  for (int r : kept_regs) a.push(Xbyak::Reg64(r));
  if (ENTRY_PAD != 0) a.sub(rsp, ENTRY_PAD);
  a.mov(rax, arg_reg(0));
  a.mov(r14, arg_reg(1));
  a.mov(r15, arg_reg(2));
  a.mov(ebx, arg_reg(3).cvt32());
  a.mov(rbp, reinterpret_cast<uint64_t>(memory));
  a.mov(ptr[rbp + disp(&ctx.saved_rsp)], rsp);
  a.lea(rcx, ptr[rsp - 16 * HOST_FRAMES]);
  a.mov(ptr[rbp + disp(&ctx.floor)], rcx);
  for (int r = 0; r < 16; ++r) {
    if (host_of[r] >= 0) a.movzx(Xbyak::Reg32(host_of[r]), reg_word(static_cast<unsigned>(r)));
  }
  a.jmp(rax);

  Label common;
  a.align(16);
  exit_step = a.getCurr();
  a.mov(byte[rbp + disp(&ctx.reason)], 1);
  a.jmp(common, NEAR);
  a.align(16);
  exit_chain = a.getCurr();
  a.mov(byte[rbp + disp(&ctx.reason)], 0);
  a.L(common);
  for (int r = 0; r < 16; ++r) {
    if (host_of[r] >= 0) a.mov(reg_word(static_cast<unsigned>(r)), Xbyak::Reg32(host_of[r]).cvt16());
  }
  a.mov(ptr[rbp + disp(&ctx.n_out)], r14);
  a.mov(ptr[rbp + disp(&ctx.c_out)], r15);
  a.movzx(eax, ax);
  a.mov(ecx, ebx);
  a.shl(ecx, 16);
  a.or_(eax, ecx);
  a.mov(rsp, ptr[rbp + disp(&ctx.saved_rsp)]);
  if (ENTRY_PAD != 0) a.add(rsp, ENTRY_PAD);
  for (unsigned k = N_KEPT; k-- > 0;) a.pop(Xbyak::Reg64(kept_regs[k]));
  a.ret();

  // A computed PC: the block there if it is translated, else back to cpu_run.
  a.align(16);
  indirect = a.getCurr();
  a.test(eax, 1);
  a.jnz(static_cast<const void*>(exit_chain));
  a.mov(rcx, ptr[rbp + rax * 4 + disp(entry_at)]);
  a.test(rcx, rcx);
  a.jz(static_cast<const void*>(exit_chain));
  a.jmp(rcx);
}

bool init() {
  if (ready) return true;
  if (broken) return false;
  for (const void* p : {static_cast<const void*>(reg), static_cast<const void*>(code_map),
                        static_cast<const void*>(&ctx), static_cast<const void*>(entry_at),
                        static_cast<const void*>(flag_table), static_cast<const void*>(flag_table_of),
                        static_cast<const void*>(page_fast.data()), static_cast<const void*>(&cpu_reti_done),
                        static_cast<const void*>(&cpu_disrupted), static_cast<const void*>(&irq_pending),
                        static_cast<const void*>(block_hits),
                        static_cast<const void*>(left_before), static_cast<const void*>(call_slots),
                        static_cast<const void*>(call_frames), static_cast<const void*>(call_returns),
                        static_cast<const void*>(&call_top), static_cast<const void*>(&call_edges)}) {
    if (!near_memory(p)) {
      broken = true;
      return false;
    }
  }
  code = code_reserve(CODE_SIZE);
  if (code == nullptr) {
    broken = true;
    return false;
  }
  const size_t page = host_page_size();
  if (page > 0 && (page & (page - 1)) == 0) page_size = page;
  static Xbyak::CodeGenerator generator(CODE_SIZE, code);
  gen = &generator;
  for (unsigned f = 0; f < 256; ++f) {
    const bool cf = f & 0x01, zf = f & 0x40, sf = f & 0x80;
    const uint8_t zn = static_cast<uint8_t>((zf ? SR_Z : 0) | (sf ? SR_N : 0));
    flag_table[FT_ARITH][f] = static_cast<uint8_t>(zn | (cf ? SR_C : 0));
    flag_table[FT_SUB][f] = static_cast<uint8_t>(zn | (cf ? 0 : SR_C));
    flag_table[FT_LOGIC][f] = static_cast<uint8_t>(zn | (zf ? 0 : SR_C));
    flag_table[FT_ZN][f] = zn;
  }
  for (unsigned x = 0; x < 0x10000; ++x) {
    const uint16_t v = (x & 0xFF) != 0 ? SR_V : 0;
    flag_table_of[FT_ARITH][x] = flag_table[FT_ARITH][x >> 8] | v;
    flag_table_of[FT_SUB][x] = flag_table[FT_SUB][x >> 8] | v;
  }
  choose_mapping();
  Xbyak::ClearError();
  emit_common();
  common_size = gen->getSize();
  protect_range(0, CODE_SIZE, CODE_RUN);
  if (Xbyak::GetError() != 0) broken = true;
  ready = !broken;
  return ready;
}

void collect_counts();

// Drops all blocks; the code memory is writable afterwards.
void reset_code() {
  collect_counts();
  block_addrs.clear();
  std::memset(call_slots, 0, call_slot_count * sizeof call_slots[0]);
  call_slot_count = 0;
  for (uint16_t slot : touched) {
    entry_at[slot] = nullptr;
    heat[slot] = 0;
    untranslatable[slot] = 0;
  }
  touched.clear();
  pending.clear();
  for (const CutRow& r : cut_rows) cut_row[r.slot] = 0;
  cut_rows.clear();
  for (uint16_t p : pieces) piece_listed[p] = 0;
  pieces.clear();
  spans.clear();
  spans_stale = false;
  stops_epoch = UINT64_MAX;
  gen->reset();
  if (remap_wanted) {
    choose_mapping();
    remap_wanted = false;
  }
  emit_common();
  common_size = gen->getSize();
  ++jit_stats.flushes;
}

// ---- instructions ----------------------------------------------------------------

// Operand kinds of the translator.
enum : uint8_t { S_REG_, S_IMM_, S_ABS_, S_IDX_, S_AINC_ };
enum : uint8_t { D_NONE, D_REG_, D_SR_, D_ABS_, D_IDX_, D_PC_ };
enum : uint8_t { K_DOUBLE, K_SINGLE, K_PUSH, K_CALL, K_JUMP, K_BRANCH, K_RETI };

struct Src {
  uint8_t kind;
  uint8_t r;
  uint16_t v;  // constant, absolute address, index, or increment
};
struct Dst {
  uint8_t kind;
  uint8_t r;
  uint16_t v;  // absolute address or index
};

struct TInsn {
  Insn i;
  uint8_t kind;
  uint16_t addr, next;
  Src s;
  Dst d;
  uint16_t target;  // jump target
  bool reads, writes, exits;
  bool flags;  // its flags are formed
  // Its exits form the flags of the instruction before it (which does not),
  // from that one's operands.
  bool recompute;
  uint8_t carry;  // CARRY_*: where an ADDC or SUBC takes C
};

// Where a fixed address may be read or written here: the specified chip's
// RAM and above, or, with a device, the pages that its map makes plain memory
// (mcu/engine.h's page table; code is translated again for another device).
bool readable_at(uint16_t v) {
  return io_active ? (page_fast[v >> 8] & PF_READ) != 0 : v >= engine::RAM_START;
}
bool writable_at(uint16_t v) {
  return io_active ? (page_fast[v >> 8] & PF_WRITE) != 0
                   : v >= engine::RAM_START && v < engine::RAM_END;
}

// The translator's source of an operand (class cls, register r) of the
// instruction at a; false when it does not translate it.
bool source_of(const Insn& i, unsigned cls, unsigned r, bool single, uint16_t a, Src& s) {
  const uint16_t mask = i.byte ? 0x00FF : 0xFFFF;
  const uint16_t ext = engine::word_at(static_cast<uint16_t>(a + 2));
  s.r = static_cast<uint8_t>(r);
  switch (cls) {
    case OPD_REG:
      if (r == SR) return false;
      if (r == PC) {
        s.kind = S_IMM_;
        s.v = static_cast<uint16_t>((a + 2) & mask);
        return true;
      }
      s.kind = S_REG_;
      return true;
    case OPD_PC: s.kind = S_IMM_; s.v = static_cast<uint16_t>((a + 2) & mask); return true;
    case OPD_ZERO: s.kind = S_IMM_; s.v = 0; return true;
    case OPD_CONST:
      s.kind = S_IMM_;
      s.v = cg_constants[(r == CG2 ? 4 : 0) + i.as] & mask;
      return true;
    case OPD_IMMEDIATE: s.kind = S_IMM_; s.v = ext & mask; return true;
    case OPD_ABSOLUTE: s.kind = S_ABS_; s.v = ext; break;
    case OPD_INDEXED:
      if (r == PC) {
        s.kind = S_ABS_;
        s.v = static_cast<uint16_t>(ext + a + 2);
        break;
      }
      s.kind = S_IDX_;
      s.v = static_cast<uint16_t>(single && r == SP ? ext - 2 : ext);
      return true;
    case OPD_INDIRECT:
      if (r == PC) {
        s.kind = S_ABS_;
        s.v = static_cast<uint16_t>(a + 2);
        break;
      }
      s.kind = S_IDX_;
      s.v = 0;
      return true;
    default:  // OPD_AUTOINC
      s.kind = S_AINC_;
      s.v = static_cast<uint16_t>(i.byte && r != SP ? 1 : 2);
      return true;
  }
  // An absolute source: only where a read has no rule or side effect.
  return readable_at(s.v) && (i.byte || (s.v & 1) == 0);
}

// Decodes the instruction at a for translation; false when it is left to
// cpu_step.
bool classify(uint16_t a, TInsn& t) {
  const uint16_t word = engine::word_at(a);
  const Insn i = insn_decode(word);
  const uint32_t end = a + 2u * i.words;
  if (end > 0x10000) return false;
  if (io_active && (!readable_at(a) || !readable_at(static_cast<uint16_t>(end - 2)))) return false;
  t = TInsn{};
  t.i = i;
  t.addr = a;
  t.next = static_cast<uint16_t>(end);
  const uint16_t pc_dst = static_cast<uint16_t>(a + 2 + (operand_has_ext(i.src) ? 2 : 0));
  switch (i.format) {
    case FMT_JUMP:
      t.kind = K_JUMP;
      t.target = static_cast<uint16_t>(a + 2 + 2 * ins_offset(word));
      t.reads = i.op != 7;
      return true;
    case FMT_DOUBLE: {
      if (!source_of(i, i.src, i.rs, false, a, t.s)) return false;
      const uint16_t dext = engine::word_at(pc_dst);
      if (i.dst == DST_PC) {
        if (i.op != OP_MOV || i.byte) return false;
        t.kind = K_BRANCH;
        t.exits = t.s.kind != S_IMM_;
        return true;
      }
      t.kind = K_DOUBLE;
      t.d.r = i.rd;
      if (i.dst == DST_REG) {
        if (i.rd == SR) {
          // Flag instructions alone (CLRC, SETC ...): GIE and the clock bits stay.
          if ((i.op != OP_BIC && i.op != OP_BIS) || i.byte || t.s.kind != S_IMM_ ||
              (t.s.v & ~FLAG_BITS) != 0) {
            return false;
          }
          t.d.kind = D_SR_;
        } else {
          t.d.kind = D_REG_;
        }
      } else if (i.dst == DST_ABSOLUTE || i.rd == PC) {
        t.d.kind = D_ABS_;
        t.d.v = i.dst == DST_ABSOLUTE ? dext : static_cast<uint16_t>(dext + pc_dst);
        const uint16_t v = t.d.v;
        if (!i.byte && (v & 1) != 0) return false;
        if (op_writes_back(i.op) ? !writable_at(v) : !readable_at(v)) return false;
        t.exits = op_writes_back(i.op);  // decoded code there
      } else {
        if (i.rd == CG2 || (t.s.kind == S_AINC_ && i.rs == i.rd)) return false;
        t.d.kind = D_IDX_;
        t.d.v = dext;
        t.exits = true;
      }
      if (i.op == OP_DADD && (t.s.kind >= S_ABS_ || t.d.kind != D_REG_)) return false;
      if (i.op == OP_XOR && t.d.kind >= D_ABS_) return false;
      if (t.s.kind == S_IDX_ || t.s.kind == S_AINC_) t.exits = true;
      t.reads = i.op == OP_ADDC || i.op == OP_SUBC || i.op == OP_DADD || t.d.kind == D_SR_;
      t.writes = alu_sets_flags(i.op) && t.d.kind != D_SR_ && i.op != OP_DADD;
      if (i.op == OP_DADD) t.flags = true;  // the helper forms them
      return true;
    }
    case FMT_SINGLE: {
      if (!single_code_defined(i.op)) return false;
      if (i.op == OP1_RETI) {
        if (word != 0x1300) return false;  // an operand field: cpu_step's way
        t.kind = K_RETI;
        t.exits = true;
        return true;
      }
      if (single_code_is_data(i.op)) {
        if (i.src != OPD_REG || i.rd == SR || i.rd == PC) return false;
        t.kind = K_SINGLE;
        t.d.kind = D_REG_;
        t.d.r = i.rd;
        t.reads = i.op == OP1_RRC || i.op == OP1_RRC_B;
        t.writes = i.op != OP1_SWPB;
        return true;
      }
      if (!source_of(i, i.src, i.rd, true, a, t.s)) return false;
      if (t.s.kind == S_AINC_ && i.rd == SP) return false;  // SP moves before the push
      t.kind = i.op == OP1_CALL ? K_CALL : K_PUSH;
      t.exits = true;
      return true;
    }
    default: return false;
  }
}

// ---- emission ----------------------------------------------------------------------

Xbyak::Reg32 host32(unsigned r) { return Xbyak::Reg32(host_of[r]); }

// Checks of the address in edx; ecx is scratch.
// With a device: a word's address even, and its page's bit in the page table.
void check_page(bool is_byte, uint8_t bit, Label& fail) {
  auto& a = *gen;
  if (!is_byte) {
    a.test(edx, 1);
    a.jnz(fail, NEAR);
  }
  a.mov(ecx, edx);
  a.shr(ecx, 8);
  a.test(byte[rbp + rcx + disp(page_fast.data())], bit);
  a.jz(fail, NEAR);
}

void check_read(bool is_byte, Label& fail) {
  auto& a = *gen;
  if (io_active) {  // the device's page table
    check_page(is_byte, PF_READ, fail);
    return;
  }
  if (is_byte) {
    a.cmp(edx, engine::RAM_START);
    a.jb(fail, NEAR);
  } else {
    a.lea(ecx, ptr[rdx - engine::RAM_START]);
    a.test(ecx, 0x80000001);
    a.jnz(fail, NEAR);
  }
}

void check_write(bool is_byte, Label& fail) {
  auto& a = *gen;
  if (io_active) {  // the device's page table, then decoded code
    check_page(is_byte, PF_WRITE, fail);
    if (is_byte) {
      a.cmp(byte[rbp + rdx + disp(code_map)], 0);
    } else {
      a.cmp(word[rbp + rdx + disp(code_map)], 0);
    }
    a.jne(fail, NEAR);
    return;
  }
  a.lea(ecx, ptr[rdx - engine::RAM_START]);
  if (is_byte) {
    a.cmp(ecx, engine::RAM_END - engine::RAM_START);
    a.jae(fail, NEAR);
    a.cmp(byte[rbp + rdx + disp(code_map)], 0);
  } else {
    a.ror(ecx, 1);  // an odd address becomes huge
    a.cmp(ecx, (engine::RAM_END - engine::RAM_START) / 2);
    a.jae(fail, NEAR);
    a.cmp(word[rbp + rdx + disp(code_map)], 0);
  }
  a.jne(fail, NEAR);
}

// edx := the register's value plus index, 16 bits.
void address_of(unsigned r, uint16_t index) {
  auto& a = *gen;
  if (host_of[r] >= 0) {
    a.lea(edx, ptr[host32(r).cvt64() + index]);
  } else {
    a.movzx(edx, reg_word(r));
    if (index != 0) a.add(edx, index);
  }
  if (index != 0) a.movzx(edx, dx);
}

// The address of a memory source of a register into edx, checked.
void source_address(const Src& s, bool is_byte, Label& fail) {
  if (s.kind == S_IDX_) {
    address_of(s.r, s.v);
    check_read(is_byte, fail);
  } else if (s.kind == S_AINC_) {
    address_of(s.r, 0);
    check_read(is_byte, fail);
  }
}

// eax := the memory source (address in edx or absolute), zero-extended.
void load_source(const Src& s, bool is_byte) {
  auto& a = *gen;
  if (s.kind == S_ABS_) {
    if (is_byte) a.movzx(eax, byte[rbp + s.v]);
    else a.movzx(eax, word[rbp + s.v]);
  } else {
    if (is_byte) a.movzx(eax, byte[rbp + rdx]);
    else a.movzx(eax, word[rbp + rdx]);
  }
}

void increment(const Src& s) {
  auto& a = *gen;
  if (s.kind != S_AINC_) return;
  if (host_of[s.r] >= 0) a.add(host32(s.r).cvt16(), s.v);
  else a.add(reg_word(s.r), s.v);
}

// The source as an operand: a loaded value (eax), a register, or a constant.
// Memory-to-memory forms load registers kept in reg[] into eax first.
struct SrcOp {
  bool imm;
  uint16_t v;
  Xbyak::Reg32 r;
};

// The SR flags from the host flags of the operation just done (rax and rcx
// are scratch); v_in_edx: V (bit 8) is in edx instead of OF.
void form_flags(uint8_t table, bool with_of, uint8_t extra) {
  auto& a = *gen;
  if (with_of && extra == EXTRA_NONE) {
    // Set-byte instructions side by side: a short path from the operation
    // to SR, where the look-up below waits for a load.
    if (table == FT_SUB) a.setnc(al);
    else a.setc(al);
    a.seto(ah);
    a.setz(cl);
    a.sets(dl);
    a.movzx(eax, ax);
    a.movzx(ecx, cl);
    a.movzx(edx, dl);
    a.lea(eax, ptr[rax + rcx * 2]);
    a.lea(eax, ptr[rax + rdx * 4]);
    a.and_(ebx, ~static_cast<uint32_t>(FLAG_BITS));
    a.or_(ebx, eax);
    return;
  }
  a.lahf();
  if (with_of) {
    // V as well: one look-up by the host flags and OF together.
    a.seto(al);
    a.movzx(ecx, ax);
    a.movzx(ecx, word[rbp + rcx * 2 + disp(flag_table_of[table])]);
  } else {
    a.movzx(ecx, ah);
    a.movzx(ecx, byte[rbp + rcx + disp(flag_table[table])]);
  }
  if (extra == EXTRA_EDX) a.or_(ecx, edx);
  if (extra == EXTRA_XOR_V) a.or_(ecx, dword[rbp + disp(&ctx.xor_v)]);
  a.and_(ebx, ~static_cast<uint32_t>(FLAG_BITS));
  a.or_(ebx, ecx);
}

uint8_t table_of(unsigned op) {
  switch (op) {
    case OP_ADD:
    case OP_ADDC: return FT_ARITH;
    case OP_SUB:
    case OP_SUBC:
    case OP_CMP: return FT_SUB;
    default: return FT_LOGIC;
  }
}

// Where ADDC and SUBC take C: from SR, or from the host's CF that the
// instruction just before left (C itself, or its inverse after a
// subtraction), which then forms no flags.
enum : uint8_t { CARRY_SR, CARRY_HOST, CARRY_HOST_NOT };
uint8_t carry_from = CARRY_SR;

// One ALU operation dst op= src at the width.
template <typename D>
void alu(unsigned op, const D& dst, const SrcOp& s, bool is_byte) {
  auto& a = *gen;
  const uint16_t mask = is_byte ? 0xFF : 0xFFFF;
  const Xbyak::Reg sr = is_byte ? static_cast<Xbyak::Reg>(s.r.cvt8()) : static_cast<Xbyak::Reg>(s.r.cvt16());
  auto run = [&](auto&& with_reg, auto&& with_imm) {
    // A 16-bit immediate goes in sign-extended, as the host encodes it.
    if (s.imm) with_imm(is_byte ? s.v & mask : static_cast<uint32_t>(static_cast<int16_t>(s.v)));
    else with_reg(sr);
  };
  switch (op) {
    case OP_MOV:
      // MOV takes the immediate at the operand's width, unextended.
      if (s.imm) a.mov(dst, static_cast<uint32_t>(s.v & mask));
      else a.mov(dst, sr);
      break;
    case OP_ADD: run([&](const Xbyak::Reg& x) { a.add(dst, x); }, [&](uint32_t v) { a.add(dst, v); }); break;
    case OP_ADDC:
      // CF := C: from SR, or from the host's carry of the instruction before.
      if (carry_from == CARRY_SR) a.bt(ebx, 0);
      else if (carry_from == CARRY_HOST_NOT) a.cmc();
      run([&](const Xbyak::Reg& x) { a.adc(dst, x); }, [&](uint32_t v) { a.adc(dst, v); });
      break;
    case OP_SUBC:
      // CF := not C, the host's borrow.
      if (carry_from == CARRY_SR) a.bt(ebx, 0);
      if (carry_from != CARRY_HOST_NOT) a.cmc();
      run([&](const Xbyak::Reg& x) { a.sbb(dst, x); }, [&](uint32_t v) { a.sbb(dst, v); });
      break;
    case OP_SUB: run([&](const Xbyak::Reg& x) { a.sub(dst, x); }, [&](uint32_t v) { a.sub(dst, v); }); break;
    case OP_CMP: run([&](const Xbyak::Reg& x) { a.cmp(dst, x); }, [&](uint32_t v) { a.cmp(dst, v); }); break;
    case OP_BIT: run([&](const Xbyak::Reg& x) { a.test(dst, x); }, [&](uint32_t v) { a.test(dst, v); }); break;
    case OP_BIC:
      if (s.imm) {
        const uint16_t keep = static_cast<uint16_t>(~s.v & mask);
        a.and_(dst, is_byte ? keep : static_cast<uint32_t>(static_cast<int16_t>(keep)));
      } else {
        a.mov(ecx, s.r);
        a.not_(ecx);
        a.and_(dst, is_byte ? static_cast<Xbyak::Reg>(cl) : static_cast<Xbyak::Reg>(cx));
      }
      break;
    case OP_BIS: run([&](const Xbyak::Reg& x) { a.or_(dst, x); }, [&](uint32_t v) { a.or_(dst, v); }); break;
    case OP_XOR: run([&](const Xbyak::Reg& x) { a.xor_(dst, x); }, [&](uint32_t v) { a.xor_(dst, v); }); break;
    default: run([&](const Xbyak::Reg& x) { a.and_(dst, x); }, [&](uint32_t v) { a.and_(dst, v); }); break;
  }
}

// DADD of a register or constant to a register, digit by digit on a
// running total as alu_dadd does, with esi and edi borrowed as scratch.
void emit_dadd(const TInsn& t, const SrcOp& s) {
  auto& a = *gen;
  const bool b = t.i.byte;
  const uint32_t mask = b ? 0xFF : 0xFFFF;
  if (s.imm) a.mov(eax, s.v);
  else if (s.r.getIdx() != eax.getIdx()) a.mov(eax, s.r);
  if (host_of[t.d.r] >= 0) a.mov(ecx, host32(t.d.r));
  else a.movzx(ecx, reg_word(t.d.r));
  a.and_(eax, mask);
  a.and_(ecx, mask);
  a.push(rsi);
  a.push(rdi);
  a.mov(edi, ecx);
  a.xor_(edi, eax);
  a.not_(edi);  // same signs in
  a.mov(edx, ebx);
  a.and_(edx, SR_C);
  const unsigned digits = b ? 2 : 4;
  for (unsigned k = 0; k < digits; ++k) {
    const uint32_t m = 0xFu << (4 * k);
    const uint32_t limit = (0x9999u >> (4 * (3 - k)));
    a.mov(esi, ecx);
    a.and_(esi, m);
    a.add(edx, esi);
    a.mov(esi, eax);
    a.and_(esi, m);
    a.add(edx, esi);
    a.lea(esi, ptr[rdx + (6 << (4 * k))]);
    a.cmp(edx, limit);
    a.cmova(edx, esi);
  }
  // V from bit 15 (7) of ~(src ^ dst) & (dst ^ t), C from bit 16 (8), N, Z.
  a.xor_(ecx, edx);
  a.and_(ecx, edi);
  a.shr(ecx, b ? 7 : 15);
  a.and_(ecx, 1);
  a.shl(ecx, 8);
  a.mov(eax, edx);
  a.shr(eax, b ? 8 : 16);
  a.and_(eax, SR_C);
  a.or_(ecx, eax);
  a.mov(eax, edx);
  a.shr(eax, b ? 5 : 13);
  a.and_(eax, SR_N);
  a.or_(ecx, eax);
  a.xor_(eax, eax);
  a.test(edx, mask);
  a.setz(al);
  a.add(eax, eax);
  a.or_(ecx, eax);
  a.and_(ebx, ~static_cast<uint32_t>(FLAG_BITS));
  a.or_(ebx, ecx);
  a.and_(edx, mask);
  a.pop(rdi);
  a.pop(rsi);
  if (host_of[t.d.r] >= 0) a.mov(host32(t.d.r), edx);
  else a.mov(reg_word(t.d.r), dx);
}

void emit_double(const TInsn& t, Label& fail) {
  auto& a = *gen;
  const Insn& i = t.i;
  const bool b = i.byte;
  const unsigned op = i.op;
  // Checks first: nothing changes before the instruction may still leave.
  source_address(t.s, b, fail);
  SrcOp s{true, t.s.v, eax};
  if (t.s.kind >= S_ABS_) {
    load_source(t.s, b);
    s = SrcOp{false, 0, eax};
  } else if (t.s.kind == S_REG_) {
    if (host_of[t.s.r] >= 0) {
      s = SrcOp{false, 0, host32(t.s.r)};
    } else {
      a.movzx(eax, reg_word(t.s.r));
      s = SrcOp{false, 0, eax};
    }
  }
  if (t.d.kind == D_IDX_) {
    address_of(t.d.r, t.d.v);
    if (op_writes_back(op)) check_write(b, fail);
    else check_read(b, fail);
  } else if (t.d.kind == D_ABS_ && op_writes_back(op)) {
    a.cmp(b ? byte[rbp + disp(code_map) + t.d.v] : word[rbp + disp(code_map) + t.d.v], 0);
    a.jne(fail, NEAR);
  }
  increment(t.s);

  if (op == OP_DADD) {
    emit_dadd(t, s);
    return;
  }

  // XOR's V: both operands negative, kept in ctx while the XOR runs.
  const bool xor_v = op == OP_XOR && t.flags;
  auto v_of = [&](const Xbyak::Reg32& d) {
    if (s.imm) a.mov(ecx, s.v);
    else a.mov(ecx, s.r);
    a.and_(ecx, d);
    a.shr(ecx, b ? 7 : 15);
    a.and_(ecx, 1);
    a.shl(ecx, 8);
    a.mov(dword[rbp + disp(&ctx.xor_v)], ecx);
  };

  if (t.d.kind == D_SR_) {
    if (op == OP_BIS) a.or_(ebx, s.v);
    else a.and_(ebx, ~static_cast<uint32_t>(s.v));
    return;
  }
  if (t.d.kind == D_REG_) {
    // A register kept in reg[] is worked on in edx and stored as a word.
    const bool mapped = host_of[t.d.r] >= 0;
    const Xbyak::Reg32 d = mapped ? host32(t.d.r) : edx;
    if (op == OP_MOV) {
      if (s.imm) a.mov(d, s.v);
      else if (b) a.movzx(d, s.r.cvt8());
      else if (s.r.getIdx() != d.getIdx()) a.mov(d, s.r);
    } else {
      if (!mapped) a.movzx(edx, reg_word(t.d.r));
      if (xor_v) v_of(d);
      if (b) alu(op, d.cvt8(), s, true);
      else alu(op, d.cvt16(), s, false);
      if (b && op_writes_back(op)) a.movzx(d, d.cvt8());
    }
    if (!mapped && op_writes_back(op)) a.mov(reg_word(t.d.r), dx);
    if (op == OP_MOV) return;
  } else {
    const Xbyak::Address m = t.d.kind == D_ABS_ ? (b ? byte[rbp + t.d.v] : word[rbp + t.d.v])
                                                : (b ? byte[rbp + rdx] : word[rbp + rdx]);
    alu(op, m, s, b);
  }
  if (t.flags) {
    form_flags(table_of(op), op == OP_ADD || op == OP_ADDC || op == OP_SUB || op == OP_SUBC || op == OP_CMP,
               xor_v ? EXTRA_XOR_V : EXTRA_NONE);
  }
}

void emit_single(const TInsn& t) {
  auto& a = *gen;
  const unsigned op = t.i.op;
  const unsigned r = t.d.r;
  const bool mapped = host_of[r] >= 0;
  const bool b = (op & 1) != 0;
  if (!mapped) a.movzx(eax, reg_word(r));
  const Xbyak::Reg32 v = mapped ? host32(r) : eax;
  uint8_t table = FT_LOGIC;
  bool c_in_edx = false;
  switch (op) {
    case OP1_SWPB: a.rol(v.cvt16(), 8); break;
    case OP1_RRA:
    case OP1_RRA_B:
      // SAR by one clears OF, as RRA clears V.
      table = FT_ARITH;
      if (b) {
        a.sar(v.cvt8(), 1);
        a.movzx(v, v.cvt8());
      } else {
        a.sar(v.cvt16(), 1);
      }
      break;
    case OP1_RRC:
    case OP1_RRC_B:
      a.bt(ebx, 0);
      if (b) a.rcr(v.cvt8(), 1);
      else a.rcr(v.cvt16(), 1);
      if (t.flags) {
        a.setc(dl);
        a.movzx(edx, dl);  // C at bit 0, where SR has it
        c_in_edx = true;
        table = FT_ZN;
      }
      if (b) a.movzx(v, v.cvt8());
      if (t.flags) {
        if (b) a.test(v.cvt8(), v.cvt8());  // N from bit 7
        else a.test(v.cvt16(), v.cvt16());
      }
      break;
    default:  // SXT
      a.movsx(v.cvt16(), v.cvt8());
      if (t.flags) a.test(v.cvt16(), v.cvt16());
      break;
  }
  if (!mapped) a.mov(reg_word(r), ax);
  if (t.flags) form_flags(table, false, c_in_edx ? EXTRA_EDX : EXTRA_NONE);
}

// PUSH and the push of CALL: the value in eax is stored at SP - 2; edx
// holds SP - 2 after the checks.
void sp_minus_two() {
  auto& a = *gen;
  if (host_of[SP] >= 0) {
    a.lea(edx, ptr[host32(SP).cvt64() - 2]);
  } else {
    a.movzx(edx, reg_word(SP));
    a.sub(edx, 2);
  }
}

void push_checks(Label& fail) {
  sp_minus_two();
  check_write(false, fail);
}

void push_store() {
  auto& a = *gen;
  if (host_of[SP] >= 0) a.mov(host32(SP), edx);
  else a.mov(reg_word(SP), dx);
  a.mov(word[rbp + rdx], ax);
}

// eax := the value of a PUSH or CALL source, a memory source checked.
void single_source(const TInsn& t, Label& fail) {
  auto& a = *gen;
  const bool b = t.i.byte;
  source_address(t.s, b, fail);
  if (t.s.kind >= S_ABS_) {
    load_source(t.s, b);
  } else if (t.s.kind == S_REG_) {
    if (host_of[t.s.r] >= 0) a.mov(eax, host32(t.s.r));
    else a.movzx(eax, reg_word(t.s.r));
    if (b) a.movzx(eax, al);
  } else {
    a.mov(eax, t.s.v);
  }
}

// ---- the profile -------------------------------------------------------------------
// While a profile follows calls (calls.h), a block that starts where the
// profile has set a mark looks at the calls first: at a function's entry
// nothing is to do when SP is that of the call on top (the call site pushed
// its frame); at a return address the frame on top goes when SP has risen
// above it and it returns there. The rest is the profile's, in C. A CALL of
// a constant that the profile lets it push pushes the frame itself. Both
// keep the block engine's flags as the profile does. Blocks end before a
// marked address, so all this happens at a block's start, where nothing but
// SR and the registers is live.

bool tracked_at(uint32_t a) { return call_track != nullptr && a < 0x10000 && call_track->marks[a] != 0; }

// Whether generated code reaches the block engine's flags itself.
bool flags_near() {
  return near_memory(call_track->stops) && near_memory(call_track->stops + 0xFFFF);
}

// What the hooks call: the profile's look at the boundary before
// ctx.hook_pc; for a call site (hook_slot), the edge of the frame it
// pushed goes into the site's slot, so that the site pushes the next ones.
int hook_call() {
  const int added = call_track->at(static_cast<uint16_t>(ctx.hook_pc), static_cast<uint16_t>(ctx.hook_sp),
                                   ctx.hook_cycles, ctx.hook_insns);
  // The frame on top returns there from there: a call of this site, whose
  // edge (constant target, caller known by its symbol) is this site's.
  if (ctx.hook_slot >= 0 && call_top != call_frames && call_top->entry_sp == ctx.hook_sp &&
      call_top->return_to == ctx.hook_ret) {
    call_slots[ctx.hook_slot] = call_top->edge + 1;
  }
  if (added != 0) ctx.flush_wanted = 1;
  return added;
}

constexpr int32_t F_CYCLES = offsetof(CallFrame, cycles), F_INSNS = offsetof(CallFrame, insns),
                  F_EDGE = offsetof(CallFrame, edge), F_SP = offsetof(CallFrame, entry_sp),
                  F_RETURN = offsetof(CallFrame, return_to);
constexpr int32_t E_CALLS = offsetof(CallEdge, calls), E_CYCLES = offsetof(CallEdge, cycles),
                  E_INSNS = offsetof(CallEdge, insns);

// rax := the cycles counted (at a block's start or after its last instruction).
void cycles_now() {
  auto& a = *gen;
  a.mov(rax, qword[rbp + disp(&ctx.cyc_base)]);
  a.sub(rax, r15);
}
void insns_now() {
  auto& a = *gen;
  a.mov(rax, qword[rbp + disp(&ctx.ins_base)]);
  a.sub(rax, r14);
}

// The profile's look at the boundary before pc, in C; where it added a
// mark the run leaves there, and the blocks are translated again.
void emit_hook_slow(uint16_t pc, int32_t slot, uint16_t ret) {
  auto& a = *gen;
  a.mov(dword[rbp + disp(&ctx.hook_pc)], pc);
  a.mov(dword[rbp + disp(&ctx.hook_sp)], host32(SP));
  cycles_now();
  a.mov(qword[rbp + disp(&ctx.hook_cycles)], rax);
  insns_now();
  a.mov(qword[rbp + disp(&ctx.hook_insns)], rax);
  a.mov(dword[rbp + disp(&ctx.hook_slot)], static_cast<uint32_t>(slot));
  a.mov(dword[rbp + disp(&ctx.hook_ret)], ret);
  emit_c_call(reinterpret_cast<const void*>(&hook_call));
  Label go_on;
  a.test(eax, eax);
  a.jz(go_on, NEAR);
  a.mov(eax, pc);
  a.jmp(static_cast<const void*>(exit_chain), NEAR);
  a.L(go_on);
}

// At a function's entry.
void emit_track_entry(uint16_t pc) {
  auto& a = *gen;
  Label done;
  a.mov(rdx, qword[rbp + disp(&call_top)]);
  a.cmp(host32(SP), dword[rdx + F_SP]);
  a.je(done, NEAR);
  emit_hook_slow(pc, -1, 0);
  a.L(done);
}

// At an address that calls may return to.
void emit_track_return(uint16_t pc) {
  auto& a = *gen;
  Label done, slow;
  a.mov(rdx, qword[rbp + disp(&call_top)]);
  a.cmp(host32(SP), dword[rdx + F_SP]);
  a.jbe(done, NEAR);
  a.cmp(dword[rdx + F_RETURN], pc);
  a.jne(slow, NEAR);
  a.mov(ecx, dword[rdx + F_EDGE]);
  a.shl(rcx, 6);
  a.add(rcx, qword[rbp + disp(&call_edges)]);
  cycles_now();
  a.sub(rax, qword[rdx + F_CYCLES]);
  a.add(qword[rcx + E_CYCLES], rax);
  insns_now();
  a.sub(rax, qword[rdx + F_INSNS]);
  a.add(qword[rcx + E_INSNS], rax);
  a.dec(word[rbp + disp(&call_returns[pc])]);
  if (call_track->entries[pc] == 0) {  // no call returns there any more: no flag
    Label kept;
    a.jnz(kept, NEAR);
    a.and_(byte[rbp + disp(&call_track->stops[pc])], static_cast<uint8_t>(~call_track->stop_bit));
    a.L(kept);
  }
  a.sub(rdx, static_cast<uint32_t>(sizeof(CallFrame)));
  a.mov(qword[rbp + disp(&call_top)], rdx);
  a.cmp(host32(SP), dword[rdx + F_SP]);
  a.jbe(done, NEAR);
  a.L(slow);
  emit_hook_slow(pc, -1, 0);
  a.L(done);
}

// After a CALL of target that returns to ret (SP and the return address
// stored): the frame the profile pushes at target's entry, pushed here once
// the site's slot knows its edge.
void emit_track_call(uint16_t ret, uint16_t target, int32_t slot) {
  auto& a = *gen;
  Label done, slow;
  a.mov(ecx, dword[rbp + disp(&call_slots[slot])]);
  a.test(ecx, ecx);
  a.jz(slow, NEAR);
  a.mov(rdx, qword[rbp + disp(&call_top)]);
  a.cmp(host32(SP), dword[rdx + F_SP]);
  a.jae(slow, NEAR);
  a.add(rdx, static_cast<uint32_t>(sizeof(CallFrame)));
  a.mov(qword[rbp + disp(&call_top)], rdx);
  a.dec(ecx);
  a.mov(dword[rdx + F_EDGE], ecx);
  a.mov(dword[rdx + F_SP], host32(SP));
  a.mov(dword[rdx + F_RETURN], ret);
  cycles_now();
  a.mov(qword[rdx + F_CYCLES], rax);
  insns_now();
  a.mov(qword[rdx + F_INSNS], rax);
  a.shl(rcx, 6);
  a.add(rcx, qword[rbp + disp(&call_edges)]);
  a.inc(qword[rcx + E_CALLS]);
  a.inc(word[rbp + disp(&call_returns[ret])]);
  // The flag of the return address, new to blocks that found theirs clear
  // (they look again once the run leaves translated code).
  Label flagged;
  a.test(byte[rbp + disp(&call_track->stops[ret])], call_track->stop_bit);
  a.jnz(flagged, NEAR);
  a.or_(byte[rbp + disp(&call_track->stops[ret])], call_track->stop_bit);
  a.mov(byte[rbp + disp(&ctx.flags_set)], 1);
  a.L(flagged);
  a.jmp(done, NEAR);
  a.L(slow);
  emit_hook_slow(target, slot, ret);
  a.L(done);
}

// The blocks' counts into cpu_exec_counts.
void collect_counts() {
  if (cpu_exec_counts == nullptr) return;
  for (uint16_t slot : touched) {
    const uint64_t hits = block_hits[slot];
    if (hits == 0) continue;
    block_hits[slot] = 0;
    const uint16_t* addrs = &block_addrs[block_addr_from[slot]];
    for (unsigned k = 0; k < block_n[slot]; ++k) cpu_exec_counts[addrs[k]] += hits;
  }
  for (uint16_t addr : left_listed) {
    cpu_exec_counts[addr] -= left_before[addr];
    left_before[addr] = 0;
  }
  left_listed.clear();
}

// ---- blocks ------------------------------------------------------------------------

// A jump to the block at target: straight there when it is translated, else
// through a stub that leaves, patched once the block exists.
struct Stub {
  Label label;
  uint16_t target;
};

void chain(uint16_t target, Stub* stubs, unsigned& n_stubs, int jcc = -1, bool as_call = false) {
  auto& a = *gen;
  const void* e = (target & 1) == 0 && !prefix_mode ? entry_at[target / 2] : nullptr;
  if (prefix_mode) as_call = false;
  if (e != nullptr) {
    if (as_call) a.call(e);
    else if (jcc == 0) a.jz(static_cast<const void*>(e));
    else if (jcc == 1) a.jnz(static_cast<const void*>(e));
    else a.jmp(e, NEAR);
    return;
  }
  Stub& s = stubs[n_stubs++];
  s.target = target;
  if (as_call) a.call(s.label);
  else if (jcc == 0) a.jz(s.label, NEAR);
  else if (jcc == 1) a.jnz(s.label, NEAR);
  else a.jmp(s.label, NEAR);
  if ((target & 1) == 0 && target >= engine::RAM_START && !prefix_mode) {
    pending.push_back(Pending{target, const_cast<uint8_t*>(a.getCurr()) - 4});
  }
}

// Tests SR for the jump condition cond (JNZ .. JL); returns the host
// condition that means taken: 0 for ZF set (jz), 1 for ZF clear (jnz).
int jump_condition(unsigned cond) {
  auto& a = *gen;
  switch (cond) {
    case 0: a.test(ebx, SR_Z); return 0;  // JNZ
    case 1: a.test(ebx, SR_Z); return 1;  // JZ
    case 2: a.test(ebx, SR_C); return 0;  // JNC
    case 3: a.test(ebx, SR_C); return 1;  // JC
    case 4: a.test(ebx, SR_N); return 1;  // JN
    default:                              // JGE (N = V), JL
      a.mov(eax, ebx);
      a.shr(eax, 6);  // V onto N
      a.xor_(eax, ebx);
      a.test(eax, SR_N);
      return cond == 5 ? 0 : 1;
  }
}

// Where t (an ADDC or SUBC of a register or constant to a register) takes
// C when p comes right before it: the host's CF that p leaves when p is an
// addition or subtraction (or RRA) whose carry is C or its inverse, and
// nothing between them changes the host's flags.
uint8_t carry_source(const TInsn& p, const TInsn& t) {
  if (t.kind != K_DOUBLE || (t.i.op != OP_ADDC && t.i.op != OP_SUBC)) return CARRY_SR;
  if (t.d.kind != D_REG_ || (t.s.kind != S_IMM_ && t.s.kind != S_REG_)) return CARRY_SR;
  if (p.kind == K_SINGLE && (p.i.op == OP1_RRA || p.i.op == OP1_RRA_B)) return CARRY_HOST;
  if (p.kind != K_DOUBLE || p.d.kind == D_SR_) return CARRY_SR;
  switch (p.i.op) {
    case OP_ADD:
    case OP_ADDC: return CARRY_HOST;
    case OP_SUB:
    case OP_SUBC:
    case OP_CMP: return CARRY_HOST_NOT;
    default: return CARRY_SR;
  }
}

// Whether the flags of t can be formed again after it from what it leaves:
// its result or operands in registers, at a fixed address, or in eax.
bool can_recompute(const TInsn& t) {
  if (!t.writes) return false;
  const Insn& i = t.i;
  if (t.kind == K_SINGLE) return i.op == OP1_SXT;
  if (t.kind != K_DOUBLE) return false;
  if (t.d.kind != D_REG_ && t.d.kind != D_ABS_) return false;
  switch (i.op) {
    case OP_CMP:
    case OP_BIT:
    case OP_AND: return true;
    case OP_ADD:
    case OP_SUB:
      // The source's value must outlive the result.
      return !(t.s.kind == S_REG_ && t.d.kind == D_REG_ && t.s.r == t.d.r);
    default: return false;
  }
}

// Whether every exit of t comes before it changes eax.
bool checks_keep_eax(const TInsn& t) {
  if (t.kind != K_DOUBLE) return t.kind == K_BRANCH || t.kind == K_PUSH || t.kind == K_CALL;
  const bool dst_check = t.d.kind == D_IDX_ || (t.d.kind == D_ABS_ && op_writes_back(t.i.op));
  if (!dst_check) return true;
  return t.s.kind == S_IMM_ || (t.s.kind == S_REG_ && host_of[t.s.r] >= 0);
}

// SR from the flags of t (can_recompute), in an exit stub after it.
void recompute(const TInsn& t) {
  auto& a = *gen;
  const Insn& i = t.i;
  if (t.kind == K_SINGLE) {  // SXT
    if (host_of[t.d.r] >= 0) a.mov(ecx, host32(t.d.r));
    else a.movzx(ecx, reg_word(t.d.r));
    a.test(cx, cx);
    form_flags(FT_LOGIC, false, EXTRA_NONE);
    return;
  }
  const bool b = i.byte;
  // ecx: what the destination holds now.
  if (t.d.kind == D_ABS_) {
    if (b) a.movzx(ecx, byte[rbp + t.d.v]);
    else a.movzx(ecx, word[rbp + t.d.v]);
  } else if (host_of[t.d.r] >= 0) {
    a.mov(ecx, host32(t.d.r));
  } else {
    a.movzx(ecx, reg_word(t.d.r));
  }
  const Xbyak::Reg c = b ? static_cast<Xbyak::Reg>(cl) : static_cast<Xbyak::Reg>(cx);
  const bool imm = t.s.kind == S_IMM_;
  const Xbyak::Reg32 src32 = t.s.kind == S_REG_ && host_of[t.s.r] >= 0 ? host32(t.s.r) : eax;
  const Xbyak::Reg src = b ? static_cast<Xbyak::Reg>(src32.cvt8()) : static_cast<Xbyak::Reg>(src32.cvt16());
  const uint32_t v = b ? t.s.v & 0xFF : static_cast<uint32_t>(static_cast<int16_t>(t.s.v));
  switch (i.op) {
    case OP_CMP:
      if (imm) a.cmp(c, v);
      else a.cmp(c, src);
      break;
    case OP_BIT:
      if (imm) a.test(c, v);
      else a.test(c, src);
      break;
    case OP_AND: a.test(c, c); break;
    case OP_ADD:  // the destination before: result - source
      if (imm) {
        a.sub(c, v);
        a.add(c, v);
      } else {
        a.sub(c, src);
        a.add(c, src);
      }
      break;
    default:  // SUB: result + source before
      if (imm) {
        a.add(c, v);
        a.sub(c, v);
      } else {
        a.add(c, src);
        a.sub(c, src);
      }
      break;
  }
  form_flags(table_of(i.op), i.op == OP_ADD || i.op == OP_SUB || i.op == OP_CMP, EXTRA_NONE);
}

// Translates the block at start; false when its first instruction is not
// translated. The code memory is writable.
// A computed PC in eax: the block there if it is translated, else back to
// cpu_run. Emitted where it is needed, so that each site's jump has its own
// prediction (a return goes back to few places).
void emit_go_to_eax() {
  auto& a = *gen;
  a.test(eax, 1);
  a.jnz(static_cast<const void*>(exit_chain));
  a.mov(rcx, ptr[rbp + rax * 4 + disp(entry_at)]);
  a.test(rcx, rcx);
  a.jz(static_cast<const void*>(exit_chain));
  a.jmp(rcx);
}

// RETI: SR, then PC from the stack. With a device, the run loop looks
// again when the low-power bits change or GIE comes back with a request
// waiting; otherwise the code goes on at PC.
void emit_reti(Label& fail) {
  auto& a = *gen;
  address_of(SP, 0);
  check_read(false, fail);
  a.add(edx, 2);
  a.movzx(edx, dx);
  check_read(false, fail);
  a.movzx(eax, word[rbp + rdx]);
  a.movzx(ecx, word[rbp + rdx - 2]);
  if (host_of[SP] >= 0) a.add(host32(SP).cvt16(), 4);
  else a.add(reg_word(SP), 4);
  a.mov(byte[rbp + disp(&cpu_reti_done)], 1);
  auto go_on = [&] {
    if (prefix_mode) a.jmp(static_cast<const void*>(exit_chain), NEAR);
    else emit_go_to_eax();
  };
  if (!io_active) {
    a.mov(ebx, ecx);
    go_on();
    return;
  }
  Label back, on;
  a.mov(edx, ebx);
  a.xor_(edx, ecx);
  a.mov(ebx, ecx);
  a.test(edx, SR_CPUOFF | SR_OSCOFF | SR_SCG0 | SR_SCG1);
  a.jnz(back, NEAR);
  a.test(ebx, SR_GIE);
  a.jz(on, NEAR);
  a.cmp(word[rbp + disp(&irq_pending)], 0);
  a.jne(back, NEAR);
  a.L(on);
  go_on();
  a.L(back);
  a.or_(byte[rbp + disp(&cpu_disrupted)], DISRUPT_IO);
  a.jmp(static_cast<const void*>(exit_chain), NEAR);
}

// The block at start, or with cut != 0 its first cut instructions alone
// (prefixes).
bool translate(uint16_t start, unsigned cut = 0) {
  const bool counting = cpu_exec_counts != nullptr;
  TInsn ins[MAX_LEN];
  unsigned n = 0;
  uint32_t a_ = start;
  bool ends = false;
  const unsigned most = cut != 0 ? cut : MAX_LEN;
  bool marked = false;  // before an address the profile has marked
  while (n < most && a_ < 0x10000 && !ends) {
    if (n > 0 && tracked_at(a_)) {
      marked = true;
      break;
    }
    TInsn& t = ins[n];
    if (!classify(static_cast<uint16_t>(a_), t)) break;
    ++n;
    a_ = t.next == 0 ? 0x10000 : t.next;
    ends = t.kind == K_JUMP || t.kind == K_BRANCH || t.kind == K_CALL || t.kind == K_RETI;
  }
  if (n == 0) return false;
  const uint32_t end = a_;
  // Flags, from the last instruction back: formed where a later one reads
  // them or can leave first; the block's end always sees them.
  bool live = true;
  for (unsigned k = n; k-- > 0;) {
    TInsn& t = ins[k];
    if (t.kind == K_RETI) {  // SR comes from the stack; a check that fails leaves to cpu_step
      live = false;
      continue;
    }
    if (t.writes) t.flags = live;
    t.carry = k > 0 ? carry_source(ins[k - 1], t) : static_cast<uint8_t>(CARRY_SR);
    bool need = (t.reads && t.carry == CARRY_SR) || (live && !t.writes);
    if (t.exits) {
      // Flags wanted only if it leaves: its exit forms them, when it can.
      if (!need && k > 0 && can_recompute(ins[k - 1]) && checks_keep_eax(t)) t.recompute = true;
      else need = true;
    }
    live = need;
  }
  unsigned cycles_total = 0;
  unsigned rest_c[MAX_LEN + 1];
  rest_c[n] = 0;
  for (unsigned k = n; k-- > 0;) rest_c[k] = rest_c[k + 1] + ins[k].i.cycles;
  cycles_total = rest_c[0];

  auto& a = *gen;
  a.align(16);
  const uint8_t* entry = a.getCurr();
  Label fail_n, fail_c;
  Label leave[MAX_LEN];
  bool leave_used[MAX_LEN] = {};
  Stub stubs[8];
  unsigned n_stubs = 0;
  if (tracked_at(start)) {
    if (call_track->entries[start] != 0) emit_track_entry(start);
    else if (flags_near()) emit_track_return(start);
    else emit_hook_slow(start, -1, 0);
  }
  a.sub(r14, n);
  a.jb(fail_n, NEAR);
  if (cut != 0) {
    // Its last instruction begins before the deadline and may end past it;
    // what follows is the run loop's.
    a.cmp(r15, cycles_total - ins[n - 1].i.cycles);
    a.jbe(fail_n, NEAR);
    a.sub(r15, cycles_total);
  } else {
    a.sub(r15, cycles_total);
    a.jb(fail_c, NEAR);
  }
  if (counting) a.inc(qword[rbp + disp(&block_hits[start / 2])]);
  bool closed = false;  // the last instruction jumped away
  for (unsigned k = 0; k < n; ++k) {
    const TInsn& t = ins[k];
    Label& fail = leave[k];
    if (t.exits) leave_used[k] = true;
    const Insn& i = t.i;
    if (i.format == FMT_DOUBLE) {
      usage[i.rs]++;
      usage[i.rd]++;
    } else if (i.format == FMT_SINGLE) {
      usage[i.rd]++;
    }
    switch (t.kind) {
      case K_DOUBLE:
        carry_from = t.carry;
        emit_double(t, fail);
        carry_from = CARRY_SR;
        break;
      case K_SINGLE: emit_single(t); break;
      case K_PUSH:
        // Both checks before eax changes (see recompute).
        push_checks(fail);
        single_source(t, fail);  // the value in eax
        sp_minus_two();
        increment(t.s);
        push_store();
        break;
      case K_CALL: {
        push_checks(fail);
        single_source(t, fail);  // the target in eax
        sp_minus_two();
        increment(t.s);
        if (host_of[SP] >= 0) a.mov(host32(SP), edx);
        else a.mov(reg_word(SP), dx);
        a.mov(word[rbp + rdx], t.next);
        if (call_track != nullptr && t.s.kind == S_IMM_ && call_slot_count < CALL_SLOTS && flags_near() &&
            call_track->may_push(t.next, t.s.v)) {
          emit_track_call(t.next, t.s.v, static_cast<int32_t>(call_slot_count++));
        }
        // A host frame while there is room: the MSP430 return address above
        // the host's own. A RET that finds its address there returns
        // through the host's prediction to the jump after the call. Not
        // with a device: every event ends a run, and the frames it drops
        // would mislead the host's prediction of its own returns after each
        // one; there a return finds its block at its own site.
        if (prefix_mode || io_active) {
          if (t.s.kind == S_IMM_) chain(t.s.v, stubs, n_stubs);
          else if (prefix_mode) a.jmp(static_cast<const void*>(exit_chain), NEAR);
          else emit_go_to_eax();
          closed = true;
          break;
        }
        Label plain;
        a.cmp(rsp, ptr[rbp + disp(&ctx.floor)]);
        a.jb(plain, NEAR);
        a.push(t.next);
        if (t.s.kind == S_IMM_) chain(t.s.v, stubs, n_stubs, -1, true);
        else a.call(static_cast<const void*>(indirect));
        chain(t.next, stubs, n_stubs);
        a.L(plain);
        if (t.s.kind == S_IMM_) chain(t.s.v, stubs, n_stubs);
        else emit_go_to_eax();
        closed = true;
        break;
      }
      case K_BRANCH: {
        if (t.s.kind == S_IMM_) {
          chain(t.s.v, stubs, n_stubs);
          closed = true;
          break;
        }
        source_address(t.s, false, fail);
        const bool ret = t.s.kind == S_AINC_ && t.s.r == SP;
        if (t.s.kind >= S_ABS_) load_source(t.s, false);
        else if (host_of[t.s.r] >= 0) a.mov(eax, host32(t.s.r));
        else a.movzx(eax, reg_word(t.s.r));
        increment(t.s);
        if (prefix_mode) {
          a.jmp(static_cast<const void*>(exit_chain), NEAR);
        } else if (ret && !io_active) {
          Label look;
          a.cmp(rsp, ptr[rbp + disp(&ctx.saved_rsp)]);
          a.je(look, NEAR);
          a.cmp(dword[rsp + 8], eax);
          a.jne(look, NEAR);
          a.ret(8);
          a.L(look);
          emit_go_to_eax();
        } else {
          emit_go_to_eax();
        }
        closed = true;
        break;
      }
      case K_RETI: emit_reti(fail); closed = true; break;
      default:  // K_JUMP
        if (i.op == 7) {
          chain(t.target, stubs, n_stubs);
        } else {
          chain(t.target, stubs, n_stubs, jump_condition(i.op));
          chain(t.next, stubs, n_stubs);
        }
        closed = true;
        break;
    }
  }
  if (!closed) {
    // The block goes on at end: a translated block, or cpu_step for an
    // instruction that is not translated.
    const uint16_t next = static_cast<uint16_t>(end);
    if (prefix_mode) {
      a.mov(eax, next);
      a.jmp(static_cast<const void*>(exit_chain), NEAR);
    } else if (end < 0x10000 && (n == MAX_LEN || marked)) {
      chain(next, stubs, n_stubs);
    } else {
      a.mov(eax, next);
      a.jmp(static_cast<const void*>(end < 0x10000 ? exit_step : exit_chain), NEAR);
    }
  }
  // Cold paths.
  a.L(fail_c);
  a.add(r15, cycles_total);
  a.L(fail_n);
  a.add(r14, n);
  a.mov(eax, start);
  a.jmp(static_cast<const void*>(exit_chain), NEAR);
  for (unsigned k = 0; k < n; ++k) {
    if (!leave_used[k]) continue;
    a.L(leave[k]);
    a.add(r14, n - k);
    a.add(r15, rest_c[k]);
    if (counting) {
      for (unsigned j = k; j < n; ++j) {
        a.inc(qword[rbp + disp(&left_before[ins[j].addr])]);
        left_listed.push_back(ins[j].addr);
      }
    }
    if (ins[k].recompute) recompute(ins[k - 1]);
    a.mov(eax, ins[k].addr);
    a.jmp(static_cast<const void*>(exit_step), NEAR);
  }
  for (unsigned k = 0; k < n_stubs; ++k) {
    a.L(stubs[k].label);
    a.mov(eax, stubs[k].target);
    a.jmp(static_cast<const void*>(exit_chain), NEAR);
  }
  // Decoded code: a store into it ends the run and drops the translations.
  std::memset(code_map + start, 1, end - start);
  if (start < engine::decoded_lo) engine::decoded_lo = start;
  if (end > engine::decoded_hi) engine::decoded_hi = end;
  if (cut != 0) {
    ++jit_stats.cuts;
    cut_rows[cut_row[start / 2] - 1].entry[cut] = entry;
    return true;
  }
  entry_at[start / 2] = entry;
  block_n[start / 2] = static_cast<uint8_t>(n);
  block_c[start / 2] = static_cast<uint8_t>(cycles_total);
  touched.push_back(static_cast<uint16_t>(start / 2));
  if (counting) {
    block_addr_from[start / 2] = static_cast<uint32_t>(block_addrs.size());
    for (unsigned k = 0; k < n; ++k) block_addrs.push_back(ins[k].addr);
  }
  // Jumps waiting for this block.
  for (size_t p = 0; p < pending.size();) {
    if (pending[p].target == start) {
      patch(pending[p].field, static_cast<int32_t>(entry - (pending[p].field + 4)));
      pending[p] = pending.back();
      pending.pop_back();
    } else {
      ++p;
    }
  }
  for (uint32_t p = start / 8; p <= (end - 1) / 8; ++p) {
    if (piece_listed[p] == 0) {
      piece_listed[p] = 1;
      pieces.push_back(static_cast<uint16_t>(p));
      spans_stale = true;
    }
  }
  ++jit_stats.blocks;
  ++blocks_since_map;
  if ((blocks_since_map == 32 || blocks_since_map == 256) && remaps < 4 && mapping_stale()) {
    remap_wanted = true;
    ++remaps;
  }
  return true;
}

// Whether a stop flag of the run is set at a translated instruction; looked
// at once per cpu_run call and again when blocks were added.
bool stops_in_code(const uint8_t* stop, uint8_t mask, uint64_t epoch) {
  if (stop == nullptr || mask == 0) return false;
  if (epoch == stops_epoch && stop == stops_table && mask == stops_mask && !spans_stale) {
    return stops_found;
  }
  if (spans_stale) {
    std::vector<uint16_t> sorted = pieces;
    std::sort(sorted.begin(), sorted.end());
    spans.clear();
    for (uint16_t p : sorted) {
      if (!spans.empty() && spans.back().second + 1 == p) spans.back().second = p;
      else spans.emplace_back(p, p);
    }
    spans_stale = false;
  }
  stops_epoch = epoch;
  stops_table = stop;
  stops_mask = mask;
  uint64_t seen = 0;
  for (const auto& [first, last] : spans) {
    for (uint32_t p = first; p <= last; ++p) {
      uint64_t v;
      std::memcpy(&v, stop + 8 * p, 8);
      seen |= v;
    }
  }
  stops_found = (seen & (mask * 0x0101010101010101ull)) != 0;
  return stops_found;
}

// Drops all blocks, the code memory executable again.
void restart_code() {
  if (!open_window(0, BLOCK_ROOM)) return;
  reset_code();
  close_window();
}

// The block at pc cut to the instructions that begin before the deadline
// and fit the count; nullptr while it is not hot yet, when nothing fits,
// while the profile counts, or when the code memory has no room left for it.
const void* cut_block(uint16_t pc, unsigned slot, uint64_t n_left, uint64_t c_left) {
  if (cpu_exec_counts != nullptr) return nullptr;  // the profile counts whole blocks
  if (cut_row[slot] == 0) {
    if (cut_rows.size() >= 0xFFFF) return nullptr;
    CutRow& r = cut_rows.emplace_back();
    std::memset(&r, 0, sizeof r);
    uint32_t a = pc;
    unsigned at = 0;
    for (unsigned k = 0; k < block_n[slot]; ++k) {
      r.begins[k] = static_cast<uint16_t>(at);
      const Insn i = insn_decode(engine::word_at(static_cast<uint16_t>(a)));
      at += i.cycles;
      a += 2u * i.words;
    }
    r.n = block_n[slot];
    r.slot = static_cast<uint16_t>(slot);
    cut_row[slot] = static_cast<uint16_t>(cut_rows.size());
  }
  CutRow& r = cut_rows[cut_row[slot] - 1];
  unsigned k = 0;
  while (k < r.n && k < n_left && r.begins[k] < c_left) ++k;
  if (k == 0) return nullptr;
  if (r.entry[k] != nullptr) return r.entry[k];
  if (r.asked[k] < jit_hot) {
    ++r.asked[k];
    return nullptr;
  }
  const size_t limit = jit_code_limit < CODE_SIZE ? jit_code_limit : CODE_SIZE;
  const size_t from = gen->getSize();
  if (from + BLOCK_ROOM > limit || from + BLOCK_ROOM > CODE_SIZE) return nullptr;
  if (!open_window(from, from + BLOCK_ROOM)) return nullptr;
  Xbyak::ClearError();
  prefix_mode = true;
  translate(pc, k);
  prefix_mode = false;
  close_window();
  if (Xbyak::GetError() != 0) {
    restart_code();
    Xbyak::ClearError();
    ++jit_stats.refused;
    return nullptr;
  }
  const CutRow& after = cut_rows[cut_row[slot] - 1];
  return after.entry[k];
}

}  // namespace

void jit_collect() {
  if (ready) collect_counts();
}

bool jit_c_call_check(const void* fn, uint64_t arg0, uint64_t arg1, uint64_t* answer) {
  if (broken || !init()) return false;
  // A routine of its own after the blocks, entered and left as they are.
  const size_t from = gen->getSize() + BLOCK_ROOM > CODE_SIZE ? 0 : gen->getSize();
  if (!open_window(from, from + BLOCK_ROOM)) return false;
  if (from == 0) reset_code();
  Xbyak::ClearError();
  auto& a = *gen;
  a.align(16);
  const uint8_t* routine = a.getCurr();
  a.mov(rax, arg0);
  a.mov(rdx, arg1);
  emit_c_call(fn);
  a.mov(r14, rax);  // out through ctx.n_out
  a.xor_(eax, eax);
  a.jmp(static_cast<const void*>(exit_chain), NEAR);
  close_window();
  const bool made = Xbyak::GetError() == 0 && !broken;
  constexpr uint64_t CYCLES = 0x123456789ull;  // r15: kept
  const uint64_t out = made ? enter_code(routine, 0, CYCLES, reg[SR]) : 0;
  restart_code();
  Xbyak::ClearError();
  if (!made) return false;
  *answer = ctx.n_out;
  return ctx.c_out == CYCLES && (out >> 16) == reg[SR];
}

void jit_flush() {
  if (!ready || broken || (touched.empty() && gen->getSize() == common_size)) return;
  restart_code();
}

int jit_run(uint16_t& pc, uint32_t& sr, uint64_t& left, uint64_t& counted, uint64_t now_cycles,
            const uint8_t* stop, uint8_t mask, uint64_t epoch) {
  if (jit_off != 0 || broken || watch_count != 0 || left == 0) return JIT_NONE;
  if (((static_cast<uint32_t>(pc) - engine::RAM_START) & 0x80000001u) != 0) return JIT_NONE;
  if (io_active && (page_fast[pc >> 8] & PF_READ) == 0) return JIT_NONE;
  const unsigned slot = pc / 2u;
  const void* e = entry_at[slot];
  if (e == nullptr) {
    if (untranslatable[slot] != 0) return JIT_STEP;
    if (heat[slot] < jit_hot) {
      if (heat[slot]++ == 0) touched.push_back(static_cast<uint16_t>(slot));
      return JIT_NONE;
    }
    if (!init()) return JIT_NONE;
    // The code memory starts again when full (or for another register
    // mapping); the block follows the common routines then.
    const size_t limit = jit_code_limit < CODE_SIZE ? jit_code_limit : CODE_SIZE;
    const bool restart = remap_wanted || gen->getSize() + BLOCK_ROOM > (limit > 4 * BLOCK_ROOM ? limit : 4 * BLOCK_ROOM);
    const size_t from = restart ? 0 : gen->getSize();
    if (!open_window(from, from + (BATCH + 2) * BLOCK_ROOM)) return JIT_NONE;
    if (restart) reset_code();
    Xbyak::ClearError();
    bool ok = translate(pc);
    // Blocks it jumps to that the block engine has run come along while the
    // window has room: one change of protection for all of them.
    for (unsigned more = 0; ok && more < BATCH && Xbyak::GetError() == 0; ++more) {
      const size_t room = gen->getSize() + BLOCK_ROOM;
      if (room > win_to || room > limit) break;
      int next = -1;
      for (size_t k = pending.size(); k-- > 0;) {
        const unsigned t = pending[k].target / 2u;
        if (entry_at[t] == nullptr && untranslatable[t] == 0 && engine::block_at[t] != nullptr) {
          next = static_cast<int>(t);
          break;
        }
      }
      if (next < 0) break;
      if (!translate(static_cast<uint16_t>(2 * next))) {
        untranslatable[next] = 1;
        touched.push_back(static_cast<uint16_t>(next));
      }
    }
    close_window();
    if (Xbyak::GetError() != 0) {
      // The generator refused an instruction: nothing of the code stays,
      // and the block is left to the block engine.
      restart_code();
      Xbyak::ClearError();
      ++jit_stats.refused;
      ok = false;
    }
    if (broken) return JIT_NONE;
    if (!ok) {
      untranslatable[slot] = 1;
      touched.push_back(static_cast<uint16_t>(slot));
      return JIT_STEP;
    }
    e = entry_at[slot];
  }
  // The profile's flags are for the block engine: translated code looks at its marks.
  const uint8_t stops = call_track != nullptr ? static_cast<uint8_t>(mask & ~call_track->stop_bit) : mask;
  if (stops_in_code(stop, stops, epoch)) return JIT_NONE;
  uint64_t c_left = NO_LIMIT;
  if (run_deadline != UINT64_MAX) {
    if (now_cycles >= run_deadline) return JIT_NONE;
    c_left = run_deadline - now_cycles;
    if (c_left > NO_LIMIT) c_left = NO_LIMIT;
  }
  uint64_t n_left = left < NO_LIMIT ? left : NO_LIMIT;
  // A first block that cannot run whole runs cut short, or it is the block
  // engine's.
  if (n_left < block_n[slot] || c_left < block_c[slot]) {
    e = c_left < block_c[slot] ? cut_block(pc, slot, n_left, c_left) : nullptr;
    if (e == nullptr) return JIT_LATER;
  }
  bool any = false;
  for (;;) {
    ++jit_stats.runs;
    if (call_track != nullptr) {
      ctx.cyc_base = now_cycles + counted + c_left;
      ctx.ins_base = call_track->insns_limit - left + n_left;
    }
    const uint64_t out = enter_code(e, n_left, c_left, sr);
    const uint64_t ran = n_left - ctx.n_out;
    const uint64_t took = c_left - ctx.c_out;
    if (ctx.flush_wanted != 0) [[unlikely]] {
      ctx.flush_wanted = 0;
      jit_flush();
    }
    if (ctx.flags_set != 0) {
      ctx.flags_set = 0;
      ++engine::run_epoch;
    }
    pc = static_cast<uint16_t>(out);
    sr = static_cast<uint32_t>(out >> 16) & 0xFFFF;
    left -= ran;
    counted += took;
    if (ctx.reason != 0) {
      ++jit_stats.steps;
      return JIT_STEP;
    }
    any |= ran != 0;
    // Stopped before a translated block that does not fit: its cut at once
    // (a cut block's last instruction may have ended past the deadline).
    if (ran == 0 || ran >= n_left || took >= c_left) break;
    n_left -= ran;
    c_left -= took;
    const unsigned at = pc / 2u;
    if ((pc & 1) != 0 || entry_at[at] == nullptr || c_left >= block_c[at]) break;
    e = cut_block(pc, at, n_left, c_left);
    if (e == nullptr) break;
  }
  return any ? JIT_RAN : JIT_NONE;
}
