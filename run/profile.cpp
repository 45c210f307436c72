// Cycle profile: costs per instruction address, a shadow stack of calls
// (a CALL pushes a frame, SP rising above a frame's entry pops it: RET,
// RETI, or any unwinding), and the edges of the call graph with their
// inclusive costs. Written once at the end in callgrind's format.
#include "run/profile.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "console/platform.h"
#include "loader/elfdebug.h"
#include "mcu/calls.h"
#include "mcu/decode.h"
#include "mcu/io.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

int profile_active = 0;
int profile_stepping = 0;

namespace {

constexpr uint32_t NONE = UINT32_MAX;
constexpr uint32_t RAM_FIRST = 0x0200;
constexpr uint16_t CALL_IMMEDIATE = 0x12B0;  // CALL #N

struct Func {
  std::string name;
};

struct Profile {
  std::string path;
  ElfDebug debug;
  std::vector<Func> funcs;
  std::vector<uint32_t> fn_at;    // by address, from the symbols; NONE where none
  std::vector<uint32_t> line_at;  // by address: index into lines + 1; 0 none
  std::vector<std::pair<uint32_t, uint32_t>> lines;  // file, line
  std::vector<uint64_t> cyc, ins;
  std::vector<uint32_t> owner;    // the function each address was counted for
  std::vector<uint8_t> entry;     // non-zero at the functions' entries
  std::vector<uint8_t> marks;     // where translated code looks at calls
  std::map<uint32_t, uint32_t> fn_by_entry;  // without symbols
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, uint32_t> edge_index;  // by source line
  std::vector<CallEdge> edges;
  std::vector<uint32_t> edge_at_site;
  uint32_t root = NONE;
  uint64_t insns = 0;
  uint64_t start_cycles = 0;
  uint16_t expect_pc = 0, expect_sp = 0;
  bool started = false;
  // Counted by the engines: executions per address.
  std::vector<uint64_t> counts;
};

Profile prof;
CallTrack track;

uint32_t add_func(const std::string& name) {
  prof.funcs.push_back({name});
  return static_cast<uint32_t>(prof.funcs.size() - 1);
}

// The function that code entered at addr belongs to.
uint32_t func_for(uint16_t addr) {
  if (prof.fn_at[addr] != NONE) return prof.fn_at[addr];
  auto it = prof.fn_by_entry.find(addr);
  if (it != prof.fn_by_entry.end()) return it->second;
  char name[16];
  std::snprintf(name, sizeof name, "0x%04X", addr);
  const uint32_t fn = add_func(name);
  prof.fn_by_entry[addr] = fn;
  return fn;
}

std::pair<uint32_t, uint32_t> where(uint16_t addr);

// A call (or an interrupt's entry) from the instruction at site; the edges
// of one caller and callee are one per source line of the call. The frame
// starts at SP sp with the counts c and i; the call returns to back_to.
void push_frame(uint32_t caller, uint16_t site, uint16_t entry, uint16_t sp, uint64_t c, uint64_t i,
                uint16_t back_to) {
  if (call_top == &call_frames[CALL_FRAMES - 1]) return;  // SP falls with each frame: never
  const uint32_t callee = func_for(entry);
  // The edge of the last call from this site, when it went to the same place.
  uint32_t edge = prof.edge_at_site[site];
  if (edge == NONE || prof.edges[edge].callee != callee || prof.edges[edge].caller != caller) {
    const auto at = site == 0xFFFF ? std::make_pair(NONE, 0u) : where(site);
    const auto key = std::make_tuple(caller, callee, at.first, at.second);
    auto it = prof.edge_index.find(key);
    if (it == prof.edge_index.end()) {
      it = prof.edge_index.emplace(key, static_cast<uint32_t>(prof.edges.size())).first;
      CallEdge e{};
      e.caller = caller;
      e.callee = callee;
      e.site = site;
      prof.edges.push_back(e);
      call_edges = prof.edges.data();
    }
    edge = it->second;
    prof.edge_at_site[site] = edge;
  }
  ++prof.edges[edge].calls;
  *++call_top = CallFrame{c, i, edge, sp, back_to, 0};
  ++call_returns[back_to];
}

void pop_frame(uint64_t c, uint64_t i) {
  const CallFrame& f = *call_top;
  CallEdge& e = prof.edges[f.edge];
  e.cycles += c - f.cycles;
  e.insns += i - f.insns;
  if (--call_returns[f.return_to] == 0 && prof.entry[f.return_to] == 0)
    breakpoints[f.return_to] &= static_cast<uint8_t>(~BP_PROFILE);
  --call_top;
}

uint32_t current_func(uint16_t pc) {
  if (prof.fn_at[pc] != NONE) return prof.fn_at[pc];
  return call_top == call_frames ? prof.root : prof.edges[call_top->edge].callee;
}

// Without symbols (a HEX image): the start, the handlers of the interrupt
// vectors (with a device) and every address that a CALL of a constant in
// memory goes to stand for functions, named by their addresses.
void entries_from_calls() {
  std::vector<uint8_t> entry(0x10000, 0);
  entry[reg[PC]] = 1;
  for (uint32_t a = RAM_FIRST; a + 4 <= 0x10000; a += 2) {
    const uint16_t target = mem_word(static_cast<uint16_t>(a + 2));
    if (mem_word(static_cast<uint16_t>(a)) == CALL_IMMEDIATE && (target & 1) == 0 && target >= RAM_FIRST) entry[target] = 1;
  }
  if (io_active) {
    for (unsigned v = 0; v < IRQ_VECTORS; ++v) {
      const uint16_t handler = mem_word(irq_vector_address(v));
      if (handler != 0xFFFF) entry[handler] = 1;
    }
  }
  for (uint32_t a = 0; a < 0x10000; ++a) {
    if (entry[a] == 0) continue;
    char name[16];
    std::snprintf(name, sizeof name, "0x%04X", a);
    prof.debug.functions.push_back(ElfFunction{static_cast<uint16_t>(a), 0, name});
  }
}

void build_tables() {
  prof.fn_at.assign(0x10000, NONE);
  const std::vector<ElfFunction>& fs = prof.debug.functions;
  for (size_t k = 0; k < fs.size(); ++k) {
    const uint32_t fn = add_func(fs[k].name);
    uint32_t end = k + 1 < fs.size() ? fs[k + 1].addr : 0x10000;
    if (fs[k].size != 0 && fs[k].addr + fs[k].size < end) end = fs[k].addr + fs[k].size;
    for (uint32_t a = fs[k].addr; a < end; ++a) prof.fn_at[a] = fn;
  }
  prof.line_at.assign(0x10000, 0);
  const std::vector<LineRow>& rows = prof.debug.rows;
  for (size_t k = 0; k < rows.size(); ++k) {
    if (rows[k].file == LINE_NONE) continue;
    const uint32_t end = k + 1 < rows.size() ? rows[k + 1].addr : rows[k].addr + 2;
    prof.lines.emplace_back(rows[k].file, rows[k].line);
    for (uint32_t a = rows[k].addr; a < end && a < 0x10000; ++a) prof.line_at[a] = static_cast<uint32_t>(prof.lines.size());
  }
  prof.cyc.assign(0x10000, 0);
  prof.ins.assign(0x10000, 0);
  prof.owner.assign(0x10000, NONE);
  prof.entry.assign(0x10000, 0);
  for (uint32_t a = 0; a < 0x10000; ++a)
    prof.entry[a] = prof.fn_at[a] != NONE && (a == 0 || prof.fn_at[a - 1] != prof.fn_at[a]);
}

const char* file_name(uint32_t file) {
  return file < prof.debug.files.size() ? prof.debug.files[file].c_str() : "???";
}

// The file and line of addr: ("???", 0) without line information.
std::pair<uint32_t, uint32_t> where(uint16_t addr) {
  const uint32_t k = prof.line_at[addr];
  return k == 0 ? std::make_pair(NONE, 0u) : prof.lines[k - 1];
}

// ---- counted by the engines ----------------------------------------------------
// Calls are looked at where the run is at a function's entry or at the
// return address of a call in progress: the block engine stops there for
// their flags (BP_PROFILE). Translated code looks at them where a mark was
// set when it was translated; marks are a superset of the flags (the
// entries, every address after a CALL, every return address watched so
// far) and only ever added while the profile counts, and a mark added where
// code is translated has the translations made again.

bool is_entry(uint16_t addr) { return prof.entry[addr] != 0; }

bool is_stop(uint16_t addr) { return is_entry(addr) || call_returns[addr] != 0; }

bool stops_added = true;  // since the last cpu_run

// The flag of a return address; 1 when its mark is new.
int watch(uint16_t addr) {
  if ((breakpoints[addr] & BP_PROFILE) == 0) {
    breakpoints[addr] |= BP_PROFILE;
    stops_added = true;
    cpu_stops_added();
  }
  if (prof.marks[addr] != 0) return 0;
  prof.marks[addr] = 1;
  return 1;
}

// The CALL that returns to r, if the word before r (or the two) is one.
bool called_from(uint16_t r, uint16_t& site) {
  for (uint16_t back : {4, 2}) {
    const uint16_t s = static_cast<uint16_t>(r - back);
    const Insn i = insn_decode(mem_word(s));
    if (i.format == FMT_SINGLE && i.op == OP1_CALL && 2u * i.words == back) {
      site = s;
      return true;
    }
  }
  return false;
}

// corvane-cc's interrupt stubs enter the handler with PC and SR pushed, as
// an interrupt does, by a BR &ADDR (MOV &ADDR,PC) whose next address is the
// return: true when the frame at sp is such an entry into pc, with site the
// BR's address.
constexpr uint16_t BR_ABSOLUTE = 0x4210;
bool branched_from(uint16_t pc, uint16_t sp, uint16_t& site) {
  const uint16_t s = static_cast<uint16_t>(mem_word(static_cast<uint16_t>(sp + 2)) - 4);
  if (mem_word(sp) >= 0x0200 || mem_word(s) != BR_ABSOLUTE || mem_word(mem_word(static_cast<uint16_t>(s + 2))) != pc)
    return false;
  site = s;
  return true;
}

// At the boundary before pc (a stop): calls that have returned, and a call
// (or an interrupt's entry) that has just arrived at a function. c and i:
// the cycles and instructions counted. 1 when a mark was added.
int follow_calls(uint16_t pc, uint16_t sp, uint64_t c, uint64_t i) {
  while (sp > call_top->entry_sp) pop_frame(c, i);
  if (!is_entry(pc) || sp >= call_top->entry_sp) return 0;
  const uint16_t r = mem_word(sp);
  uint16_t site = 0;
  uint16_t back_to;
  if (called_from(r, site)) {
    back_to = r;
  } else if (io_active && branched_from(pc, sp, site)) {
    back_to = static_cast<uint16_t>(site + 4);
  } else if (io_active) {
    // PC and SR pushed: an interrupt's entry, if pc is a vector's handler.
    bool vector = false;
    for (unsigned v = 0; v < IRQ_VECTORS; ++v) vector |= mem_word(irq_vector_address(v)) == pc;
    if (!vector) return 0;
    site = 0xFFFF;
    back_to = mem_word(static_cast<uint16_t>(sp + 2));
  } else {
    return 0;  // a jump into the function: its code counts for it anyway
  }
  const uint32_t caller = site == 0xFFFF ? current_func(back_to) : current_func(site);
  push_frame(caller, site, pc, sp, c, i, back_to);
  return watch(back_to);
}

// Between two runs: a new mark has the translations made again with it.
void follow_between(uint16_t pc) {
  if (!is_stop(pc)) return;
  if (follow_calls(pc, reg[SP], cycles, prof.insns) != 0) jit_flush();
}

// The translator's hooks (calls.h).
int track_at(uint16_t pc, uint16_t sp, uint64_t c, uint64_t i) {
  return is_stop(pc) ? follow_calls(pc, sp, c, i) : 0;
}

bool track_may_push(uint16_t ret, uint16_t target) {
  uint16_t site = 0;
  return is_entry(target) && prof.marks[ret] != 0 && called_from(ret, site) &&
         prof.fn_at[site] != NONE;
}

}  // namespace

uint64_t profile_run(uint64_t max, const uint8_t* stop, uint8_t mask) {
  if (!prof.started) {
    prof.started = true;
    prof.root = func_for(reg[PC]);
    prof.start_cycles = cycles;
    prof.expect_pc = reg[PC];
  }
  // An interrupt taken between two runs: the handler's entry is here.
  if (reg[PC] != prof.expect_pc) follow_between(reg[PC]);
  // Only this code changes the flags between two calls while no debugger
  // (gdb, step mode) is there: the engine may keep what it found clear.
  cpu_stops_kept = !stops_added && step_mode == 0 && run_hook == nullptr;
  stops_added = false;
  track.insns_limit = prof.insns + max;
  const uint64_t ran = cpu_run(max, stop, static_cast<uint8_t>(mask | BP_PROFILE));
  prof.insns += ran;
  follow_between(reg[PC]);
  prof.expect_pc = reg[PC];
  return ran;
}

int profile_open(const char* path, const char* firmware, bool step) {
  std::FILE* probe = std::fopen(path, "w");
  if (probe == nullptr) {
    err_printf("Can't write the profile file %s!\n", path);
    return 1;
  }
  std::fclose(probe);
  prof = Profile{};
  prof.path = path;
  std::FILE* f = std::fopen(firmware, "rb");
  uint8_t head[4] = {};
  const bool elf = f != nullptr && std::fread(head, 1, 4, f) == 4 && head[0] == 0x7F && head[1] == 'E';
  if (f != nullptr) std::fclose(f);
  if (elf) elf_debug_read(firmware, prof.debug);
  if (prof.debug.functions.empty()) entries_from_calls();
  build_tables();
  prof.edge_at_site.assign(0x10000, NONE);
  call_stack_clear();
  call_edges = prof.edges.data();
  profile_active = 1;
  profile_stepping = step;
  if (!profile_stepping) {
    prof.counts.assign(0x10000, 0);
    prof.marks.assign(0x10000, 0);
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const uint16_t at = static_cast<uint16_t>(a);
      uint16_t site = 0;
      if (is_entry(at)) breakpoints[a] |= BP_PROFILE;
      prof.marks[a] = is_entry(at) || ((a & 1) == 0 && called_from(at, site));
    }
    cpu_code_changed();
    cpu_exec_counts = prof.counts.data();
    track = CallTrack{breakpoints, BP_PROFILE, prof.marks.data(), prof.entry.data(), 0, &track_at,
                      &track_may_push};
    call_track = &track;
  }
  return 0;
}

namespace {

// The engines' counts as the costs of each address: cycles from the table
// of the instruction there.
void take_counts() {
  cpu_exec_collect();
  cpu_code_changed();
  cpu_exec_counts = nullptr;
  call_track = nullptr;
  for (uint32_t a = 0; a < 0x10000; ++a) {
    if (prof.counts[a] == 0) continue;
    prof.ins[a] = prof.counts[a];
    prof.cyc[a] = prof.counts[a] * insn_decode(mem_word(static_cast<uint16_t>(a))).cycles;
    prof.owner[a] = prof.fn_at[a] != NONE ? prof.fn_at[a] : prof.root;
  }
  for (uint8_t& b : breakpoints) b &= static_cast<uint8_t>(~BP_PROFILE);
}

}  // namespace

void profile_step(uint16_t pc, uint16_t sp, uint64_t cycles_before) {
  if (!prof.started) {
    prof.started = true;
    prof.root = func_for(pc);
    prof.start_cycles = cycles_before;
  } else if (pc != prof.expect_pc && sp == static_cast<uint16_t>(prof.expect_sp - 4) && io_active) {
    // Entered between instructions with PC and SR pushed: an interrupt,
    // from the handler's first instruction on.
    push_frame(current_func(prof.expect_pc), 0xFFFF, pc, sp, cycles_before, prof.insns, prof.expect_pc);
  }
  const uint32_t fn = current_func(pc);
  prof.cyc[pc] += cycles - cycles_before;
  ++prof.ins[pc];
  ++prof.insns;
  if (prof.owner[pc] == NONE) prof.owner[pc] = fn;
  while (reg[SP] > call_top->entry_sp) pop_frame(cycles, prof.insns);
  const uint16_t w = mem_word(pc);
  uint16_t site = 0;
  if ((w & 0xFF80) == 0x1280 && reg[SP] == static_cast<uint16_t>((sp & 0xFFFE) - 2))
    push_frame(fn, pc, reg[PC], reg[SP], cycles, prof.insns, mem_word(reg[SP]));
  else if (w == BR_ABSOLUTE && io_active && is_entry(reg[PC]) && reg[SP] < call_top->entry_sp &&
           branched_from(reg[PC], reg[SP], site) && site == pc)
    push_frame(fn, pc, reg[PC], reg[SP], cycles, prof.insns, static_cast<uint16_t>(pc + 4));
  prof.expect_pc = reg[PC];
  prof.expect_sp = reg[SP];
}

void profile_write() {
  if (!profile_active) return;
  profile_active = 0;
  if (!profile_stepping) take_counts();
  while (call_top != call_frames) pop_frame(cycles, prof.insns);
  std::FILE* out = std::fopen(prof.path.c_str(), "w");
  if (out == nullptr) {
    err_printf("Can't write the profile file %s!\n", prof.path.c_str());
    return;
  }
  std::fprintf(out, "# callgrind format\nversion: 1\ncreator: corvane\npositions: line\nevents: Cycles Instructions\n");
  std::fprintf(out, "summary: %" PRIu64 " %" PRIu64 "\n\n", cycles - prof.start_cycles, prof.insns);
  // Per function: its lines (in the files they are in), then its calls.
  for (uint32_t fn = 0; fn < prof.funcs.size(); ++fn) {
    std::map<std::pair<uint32_t, uint32_t>, std::pair<uint64_t, uint64_t>> costs;
    for (uint32_t a = 0; a < 0x10000; ++a) {
      if (prof.owner[a] != fn || prof.ins[a] == 0) continue;
      auto& c = costs[where(static_cast<uint16_t>(a))];
      c.first += prof.cyc[a];
      c.second += prof.ins[a];
    }
    bool any_edge = false;
    for (const CallEdge& e : prof.edges) any_edge |= e.caller == fn;
    if (costs.empty() && !any_edge) continue;
    const uint32_t home = costs.empty() ? NONE : costs.begin()->first.first;
    std::fprintf(out, "fl=%s\nfn=%s\n", file_name(home), prof.funcs[fn].name.c_str());
    uint32_t file = home;
    auto in_file = [&](uint32_t f) {
      if (f != file) std::fprintf(out, "fi=%s\n", file_name(f));
      file = f;
    };
    for (const auto& [at, c] : costs) {
      in_file(at.first);
      std::fprintf(out, "%u %" PRIu64 " %" PRIu64 "\n", at.second, c.first, c.second);
    }
    for (const CallEdge& e : prof.edges) {
      if (e.caller != fn) continue;
      // An interrupt's entry comes from no line: line 0 of the function's
      // own file, not of the file of its last line (an inline header's).
      const auto site = e.site == 0xFFFF ? std::make_pair(home, 0u) : where(e.site);
      in_file(site.first);
      // The callee's first line: where its own costs start.
      uint32_t callee_file = NONE, callee_line = 0;
      for (uint32_t a = 0; a < 0x10000; ++a)
        if (prof.owner[a] == e.callee && prof.ins[a] != 0) {
          std::tie(callee_file, callee_line) = where(static_cast<uint16_t>(a));
          break;
        }
      std::fprintf(out, "cfl=%s\ncfn=%s\ncalls=%" PRIu64 " %u\n%u %" PRIu64 " %" PRIu64 "\n", file_name(callee_file),
                   prof.funcs[e.callee].name.c_str(), e.calls, callee_line, site.second, e.cycles, e.insns);
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "totals: %" PRIu64 " %" PRIu64 "\n", cycles - prof.start_cycles, prof.insns);
  std::fclose(out);
}
