// The block engine against cpu_step on arbitrary code windows and register
// files (cpu_machine.h): the same input runs twice, as a series of cpu_run
// calls of assorted sizes, and as the same series done one cpu_step at a time
// with cpu_run's stop rules. Counts, registers and cycles after every call,
// the text of both streams and the memory a run can change must agree.
//
// Extra input bytes: two stop addresses (offsets into the window; the second
// is set after the first call, into code already decoded), the mask, the
// stop flags' value, a seed for the call sizes, a byte written into the
// window directly (as a debugger would) after the second call, a seed for
// the deadlines (0: none; otherwise each call has one a few cycles ahead, so
// that over the inputs one falls due at every boundary), and the mode (bit
// 0: device mode, with an F149's memory map and no peripheral attached, where
// a write of a register or of SR's GIE and low-power bits ends a call too,
// but not a RETI that only sets GIE again while nothing is pending).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "fuzz/cpu_machine.h"
#include "fuzz/fuzz_util.h"
#include "mcu/decode.h"
#include "mcu/engine.h"
#include "mcu/io.h"
#include "mcu/jit.h"
#include "mcu/mcu.h"
#include "mcu/state.h"

namespace {

constexpr size_t EXTRA = 11;
constexpr unsigned CALLS = 24;
constexpr uint64_t BUDGET = 4000;  // instructions per input
constexpr uint64_t sizes[8] = {1, 2, 3, 5, 8, 13, 100, 1000};

fuzz_cpu::Machine machine;
uint8_t stops[0x10000];

struct CallResult {
  uint64_t ran;
  uint16_t regs[16];
  uint64_t cycles;
};

struct RunResult {
  std::vector<CallResult> calls;
  std::string out, err;
  std::vector<uint8_t> low;     // 0x0000-0x0FFF
  std::vector<uint8_t> window;  // the window, or all of flash once it was open
  bool flash_open = false;
};

uint64_t step_run(uint64_t max, uint8_t mask) {
  uint64_t n = 0;
  while (n < max) {
    const uint16_t pc = reg[PC];
    if (n > 0 && (pc == 0xFFFF || pc < 0x0200 || (stops[pc] & mask) != 0 || cycles >= run_deadline)) break;
    const uint16_t sr = reg[SR];
    cpu_disrupted = 0;
    cpu_reti_done = false;
    cpu_step();
    machine.note_step();
    ++n;
    // A change of GIE or the low-power bits ends the call, but not a RETI's
    // that only sets GIE again with no request pending.
    const uint16_t changed = (sr ^ reg[SR]) & SR_WATCHED;
    const bool sr_back =
        changed != 0 && (!cpu_reti_done || changed != SR_GIE || ((reg[SR] & SR_GIE) != 0 && irq_pending != 0));
    const bool back = io_active && ((cpu_disrupted & DISRUPT_IO) != 0 || sr_back);
    cpu_disrupted = 0;
    if (back) break;
  }
  return n;
}

// Device mode: the memory map of an F149 (RAM to 0x09FF, vacant to 0x0BFF,
// boot ROM, information memory, flash from 0x1100), no peripheral.
void device_mode(bool on) {
  io_active = on;
  io_unmap_all();
  io_page_reset();
  if (!on) return;
  io_page_map(0x0200, 0x09FF, PAGE_RAM);
  io_page_map(0x0C00, 0x0FFF, PAGE_BOOT);
  io_page_map(0x1000, 0x10FF, PAGE_INFO);
  io_page_map(0x1100, 0xFFFF, PAGE_FLASH);
}

uint16_t window_addr(const fuzz_cpu::Setup& s, unsigned lo, unsigned hi) {
  const unsigned off = s.extra[lo] | s.extra[hi] << 8;
  return static_cast<uint16_t>(s.base + off % (s.length > 0 ? s.length : 1));
}

RunResult run(const uint8_t* data, size_t size, bool engine, bool whole_flash) {
  const fuzz_cpu::Setup s = machine.load(data, size, EXTRA);
  const uint16_t stop_a = window_addr(s, 0, 1), stop_b = window_addr(s, 2, 3);
  const uint8_t mask = s.extra[4], flag = s.extra[5], seed = s.extra[6];
  const uint8_t deadline_seed = s.extra[9];
  device_mode((s.extra[10] & 1) != 0);
  // Either set of cycle tables, with or without the device's memory map.
  cycle_model = (s.extra[10] & 2) != 0 ? CYCLES_F1XX : CYCLES_PLAIN;
  cpu_code_changed();
  stops[stop_a] = stops[stop_b] = 0;
  stops[stop_a] = flag;
  RunResult r;
  uint64_t total = 0;
  for (unsigned c = 0; c < CALLS && total < BUDGET; ++c) {
    if (c == 1) stops[stop_b] |= flag;
    if (c == 2 && s.extra[7] != 0 && s.length > 0) {
      memory[window_addr(s, 7, 7)] = s.extra[8];
      cpu_code_changed();
    }
    const uint64_t max = sizes[(seed + c * (1 + (seed >> 5))) & 7];
    run_deadline = deadline_seed == 0 ? UINT64_MAX : cycles + (deadline_seed + 37u * c) % 97;
    CallResult cr;
    cr.ran = engine ? cpu_run(max, stops, mask) : step_run(max, mask);
    run_deadline = UINT64_MAX;
    if (engine && fuzz_cpu::flash_open()) r.flash_open = true;
    std::memcpy(cr.regs, reg, sizeof reg);
    cr.cycles = cycles;
    r.calls.push_back(cr);
    total += cr.ran;
  }
  stops[stop_a] = stops[stop_b] = 0;
  device_mode(false);
  cycle_model = CYCLES_PLAIN;
  r.out = memcon_take_out();
  r.err = memcon_take_err();
  r.low.assign(memory, memory + 0x1000);
  if (whole_flash || machine.flash_dirty || r.flash_open) {
    r.window.assign(memory + 0x1000, memory + 0x10000);
    machine.flash_dirty = true;
  } else {
    r.window.assign(memory + s.base, memory + fuzz_cpu::window_end(s));
  }
  return r;
}

[[noreturn]] void differ(const char* what, unsigned call, const uint8_t* data, size_t size) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "engine and step differ in %s (call %u, setup %02X, %zu bytes)",
                what, call, size > 0 ? data[0] : 0, size);
  fuzz_fail(msg, __FILE__, __LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef FUZZ_TRANSLATOR
  jit_off = 0;
  jit_hot = 0;
#else
  jit_off = 1;
#endif
  const RunResult step = run(data, size, false, false);
  const bool flash_seen = machine.flash_dirty;
  const RunResult eng = run(data, size, true, flash_seen);
  if (step.calls.size() != eng.calls.size()) differ("the number of calls", 0, data, size);
  for (unsigned c = 0; c < step.calls.size(); ++c) {
    const CallResult &a = step.calls[c], &b = eng.calls[c];
    if (a.ran != b.ran) differ("the count run", c, data, size);
    if (std::memcmp(a.regs, b.regs, sizeof a.regs) != 0) differ("the registers", c, data, size);
    if (a.cycles != b.cycles) differ("the cycles", c, data, size);
  }
  if (step.err != eng.err) differ("standard error", 0, data, size);
  if (step.out != eng.out) differ("standard output", 0, data, size);
  if (step.low != eng.low) differ("memory below 0x1000", 0, data, size);
  // The engine left the flash controller open where the step never had it open.
  if (eng.flash_open && !flash_seen) differ("the flash controller", 0, data, size);
  if (step.window != eng.window) differ("the window or flash", 0, data, size);
#ifdef FUZZ_TRANSLATOR
  // Every block is the translator's own: the code generator refuses none.
  if (jit_stats.refused != 0) fuzz_fail("the code generator refused a block", __FILE__, __LINE__);
#endif
  return 0;
}
