// Observed runs and the instruction trace. What an instruction writes is
// found from its decoded operands before it runs: the destination in memory
// of a double-operand or single-operand instruction, the word a push or a
// call stores below SP.
#include "run/observe.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "console/platform.h"
#include "mcu/decode.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/profile.h"
#include "run/run.h"

int observe_active = 0;

namespace {

struct Record {
  uint64_t cycle;
  uint16_t pc;
  uint16_t words[3];       // the instruction as it was
  uint16_t before[16];     // registers before
  uint16_t after[16];      // and after
  uint16_t mem_addr;
  uint16_t mem_before;
  uint16_t mem_after;
  uint8_t mem_size;        // 0 no write, 1 byte, 2 word
  int8_t irq;              // an interrupt's entry: its vector; else -1
};

struct Trace {
  std::FILE* file = nullptr;
  uint64_t last = 0;  // ring size; 0: write as it runs
  std::vector<Record> ring;
  uint64_t count = 0;  // records made
};

Trace trace;

// Where the instruction at PC writes memory, if it does: size 0 none.
void write_target(uint16_t& addr, uint8_t& size) {
  size = 0;
  const uint16_t pc = reg[PC];
  const Insn i = insn_decode(mem_word(pc));
  auto ext = [&](unsigned k) { return mem_word(static_cast<uint16_t>(pc + 2 * k)); };
  if (i.format == FMT_DOUBLE) {
    if (!op_writes_back(i.op) || (i.dst != DST_INDEXED && i.dst != DST_ABSOLUTE)) return;
    const unsigned k = operand_has_ext(i.src) ? 2 : 1;
    uint16_t base = 0;
    if (i.dst == DST_INDEXED) {
      base = i.rd == PC ? static_cast<uint16_t>(pc + 2 * k) : reg[i.rd];
      // @Rn+ as the source moves the destination's base first.
      if (i.src == OPD_AUTOINC && i.rs == i.rd) base = static_cast<uint16_t>(base + (i.byte && i.rd != SP ? 1 : 2));
    }
    addr = static_cast<uint16_t>(ext(k) + base);
    size = i.byte ? 1 : 2;
  } else if (i.format == FMT_SINGLE) {
    if (i.op == OP1_PUSH || i.op == OP1_PUSH_B || i.op == OP1_CALL) {
      addr = static_cast<uint16_t>((reg[SP] & 0xFFFE) - 2);
      size = 2;
      return;
    }
    if (!single_code_is_data(i.op)) return;
    switch (i.src) {
      case OPD_INDEXED: addr = static_cast<uint16_t>(ext(1) + (i.rd == PC ? pc + 2 : reg[i.rd])); break;
      case OPD_ABSOLUTE: addr = ext(1); break;
      case OPD_INDIRECT:
      case OPD_AUTOINC: addr = reg[i.rd]; break;
      default: return;
    }
    size = i.byte ? 1 : 2;
  }
  if (size == 2) addr &= 0xFFFE;
}

// One instruction exactly as a run takes it (in device mode with what the
// engine reports to the run loop).
void step_one() { cpu_run(1, nullptr, 0); }

uint16_t read_size(uint16_t addr, uint8_t size) { return size == 1 ? memory[addr] : mem_word(addr); }

void format(const Record& r, std::string& line) {
  // The instruction's words as they were, for the disassembler.
  uint16_t now[3];
  for (unsigned k = 0; k < 3; ++k) {
    const uint16_t a = static_cast<uint16_t>(r.pc + 2 * k);
    now[k] = mem_word(a);
    mem_set_word(a, r.words[k]);
  }
  char text[48];
  if (r.irq >= 0) {
    const unsigned v = static_cast<unsigned>(r.irq);
    std::snprintf(text, sizeof text, "interrupt %04X (%s)", irq_vector_address(v), chip_vector_source(v));
  } else {
    disasm_text(r.pc, text, sizeof text);
  }
  for (unsigned k = 0; k < 3; ++k) mem_set_word(static_cast<uint16_t>(r.pc + 2 * k), now[k]);
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, "%10" PRIu64 " %04X  %-26s", r.cycle, r.pc, text);
  static const char* const names[16] = {"PC", "SP", "SR", "R3", "R4", "R5", "R6", "R7",
                                        "R8", "R9", "R10", "R11", "R12", "R13", "R14", "R15"};
  for (int k = 1; k < 16 && n < static_cast<int>(sizeof buf) - 16; ++k)
    if (r.before[k] != r.after[k]) n += std::snprintf(buf + n, sizeof buf - n, " %s=%04X", names[k], r.after[k]);
  if (r.irq >= 0) {
    // The entry pushed PC (mem_before) and then SR (mem_after) below the old SP.
    n += std::snprintf(buf + n, sizeof buf - n, " [%04X]=%04X [%04X]=%04X", static_cast<unsigned>(r.mem_addr + 2),
                       r.mem_before, r.mem_addr, r.mem_after);
  } else if (r.mem_size != 0 && r.mem_before != r.mem_after) {
    n += std::snprintf(buf + n, sizeof buf - n, r.mem_size == 1 ? " [%04X]=%02X" : " [%04X]=%04X", r.mem_addr, r.mem_after);
  }
  // Trailing blanks of a line without changes go.
  while (n > 0 && buf[n - 1] == ' ') --n;
  line.assign(buf, static_cast<size_t>(n));
  line.push_back('\n');
}

void write_record(const Record& r) {
  static std::string line;
  format(r, line);
  std::fwrite(line.data(), 1, line.size(), trace.file);
}

}  // namespace

int trace_open(const char* path, uint64_t last) {
  trace.file = std::fopen(path, "w");
  if (trace.file == nullptr) {
    err_printf("Can't write the trace file %s!\n", path);
    return 1;
  }
  trace.last = last;
  trace.ring.assign(static_cast<size_t>(last), Record{});
  trace.count = 0;
  observe_active = 1;
  return 0;
}

void trace_close() {
  if (trace.file == nullptr) return;
  if (trace.last != 0) {
    const uint64_t kept = trace.count < trace.last ? trace.count : trace.last;
    for (uint64_t k = trace.count - kept; k < trace.count; ++k) write_record(trace.ring[k % trace.last]);
  }
  std::fclose(trace.file);
  trace.file = nullptr;
  trace.ring.clear();
  trace.ring.shrink_to_fit();
  observe_active = profile_active;
}

void observe_interrupt(unsigned vector, const uint16_t before[16], uint64_t cycle_before) {
  if (trace.file == nullptr) return;
  Record& r = trace.last != 0 ? trace.ring[trace.count % trace.last] : trace.ring.emplace_back();
  r.cycle = cycle_before;
  r.pc = before[PC];
  for (unsigned k = 0; k < 3; ++k) r.words[k] = mem_word(static_cast<uint16_t>(r.pc + 2 * k));
  std::memcpy(r.before, before, sizeof r.before);
  std::memcpy(r.after, reg, sizeof r.after);
  r.mem_addr = reg[SP];
  r.mem_before = mem_word(static_cast<uint16_t>(reg[SP] + 2));
  r.mem_after = mem_word(reg[SP]);
  r.mem_size = 0;
  r.irq = static_cast<int8_t>(vector);
  ++trace.count;
  if (trace.last == 0) {
    write_record(r);
    trace.ring.clear();
  }
}

uint64_t observe_run(uint64_t max, const uint8_t* stop, uint8_t mask) {
  if (trace.file == nullptr && !profile_stepping) return profile_run(max, stop, mask);
  uint64_t n = 0;
  while (n < max) {
    const uint16_t pc = reg[PC];
    if (n > 0 && (pc == 0xFFFF || pc < 0x0200 || (stop != nullptr && (stop[pc] & mask) != 0) ||
                  cycles >= run_deadline))
      break;
    const uint16_t sp = reg[SP];
    const uint64_t before = cycles;
    if (trace.file != nullptr) {
      Record& r = trace.last != 0 ? trace.ring[trace.count % trace.last] : trace.ring.emplace_back();
      r.cycle = before;
      r.pc = pc;
      r.irq = -1;
      for (unsigned k = 0; k < 3; ++k) r.words[k] = mem_word(static_cast<uint16_t>(pc + 2 * k));
      std::memcpy(r.before, reg, sizeof r.before);
      write_target(r.mem_addr, r.mem_size);
      if (r.mem_size != 0) r.mem_before = read_size(r.mem_addr, r.mem_size);
      step_one();
      std::memcpy(r.after, reg, sizeof r.after);
      if (r.mem_size != 0) r.mem_after = read_size(r.mem_addr, r.mem_size);
      ++trace.count;
      if (trace.last == 0) {
        write_record(r);
        trace.ring.clear();
      }
    } else {
      step_one();
    }
    if (profile_stepping) profile_step(pc, sp, before);
    ++n;
    // Device mode: the run loop looks at time and requests after each one,
    // as after any instruction that could change them.
    if (watch_hit.kind != 0 || io_active) break;
  }
  return n;
}
