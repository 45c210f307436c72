// Simulated time, its event slots, the request lines and the peripheral
// registry of device mode.
#include "mcu/io.h"

#include <cstdarg>
#include <set>

#include "console/platform.h"
#include "mcu/engine.h"
#include "mcu/state.h"

bool io_active = false;
uint16_t irq_pending = 0;
uint64_t clock_period[CLK_COUNT] = {};
SimTime clock_epoch[CLK_COUNT] = {};
SimTime io_cpu_held_until = 0;
int io_end_request = 0;
SerialHost serial_host[2] = {};
void (*serial_rx_wake[2])() = {};
uint32_t sched_serial = 0;
uint8_t io_page_kind[256];
void (*io_reset)(int kind) = nullptr;
bool (*io_flash_write)(uint16_t addr, bool byte, uint16_t value) = nullptr;

namespace {

// Time is time_base at cycle_base and moves on with the cycles at mclk_ps.
SimTime time_base = 0;
uint64_t cycle_base = 0;
uint64_t mclk_ps = 0;

struct Slot {
  SimTime when = SIM_NEVER;
  void (*fn)() = nullptr;
};
Slot slots[EV_SLOTS];
// The earliest of the slots (the first of equals), found again only after
// the earliest moved.
SimTime next_due = SIM_NEVER;
unsigned next_slot = 0;
bool next_stale = false;

uint8_t irq_sources[IRQ_VECTORS];
constexpr unsigned MAX_ACCEPT = 4;
void (*accept_fns[IRQ_VECTORS][MAX_ACCEPT])(unsigned);

constexpr unsigned MAX_PERIPHERALS = 32;
const Peripheral* attached[MAX_PERIPHERALS];
unsigned attached_count = 0;

const IoHandler* io_table[0x200];

std::set<const void*> warned;

}  // namespace

SimTime sim_now() { return time_base + (cycles - cycle_base) * mclk_ps; }

void io_cpu_clock(uint64_t period_ps) {
  time_base = sim_now();
  cycle_base = cycles;
  mclk_ps = period_ps;
}

uint64_t io_mclk_period() { return mclk_ps; }

void io_time_advance(SimTime t) {
  const SimTime now = sim_now();
  time_base = t > now ? t : now;
  cycle_base = cycles;
}

uint64_t io_cycle_at(SimTime t) {
  const SimTime now = sim_now();
  if (t <= now) return cycles;
  if (mclk_ps == 0 || t == SIM_NEVER) return UINT64_MAX;
  // The same time on the same clock gives the same cycle: kept for the next
  // look (the run loop asks for the next event's once per run).
  static SimTime seen_t = SIM_NEVER, seen_base = 0;
  static uint64_t seen_cycle_base = 0, seen_ps = 0, seen = 0;
  if (t != seen_t || time_base != seen_base || cycle_base != seen_cycle_base || mclk_ps != seen_ps) {
    seen_t = t;
    seen_base = time_base;
    seen_cycle_base = cycle_base;
    seen_ps = mclk_ps;
    seen = cycle_base + (t - time_base + mclk_ps - 1) / mclk_ps;
  }
  return seen;
}

void io_time_reset() {
  time_base = 0;
  cycle_base = cycles;
}

void sched_handler(unsigned slot, void (*fn)()) { slots[slot].fn = fn; }
void sched_post(unsigned slot, SimTime when) {
  const SimTime old = slots[slot].when;
  slots[slot].when = when;
  ++sched_serial;
  if (when < next_due || (when == next_due && slot <= next_slot)) {
    next_due = when;
    next_slot = slot;
  } else if (slot == next_slot || old == next_due) {
    next_stale = true;
  }
}
void sched_cancel(unsigned slot) {
  if (slots[slot].when == next_due) next_stale = true;
  slots[slot].when = SIM_NEVER;
  ++sched_serial;
}
SimTime sched_when(unsigned slot) { return slot < EV_SLOTS ? slots[slot].when : SIM_NEVER; }

SimTime sched_next() {
  if (next_stale) {
    next_due = SIM_NEVER;
    next_slot = 0;
    for (unsigned k = 0; k < EV_SLOTS; ++k) {
      if (slots[k].when < next_due) {
        next_due = slots[k].when;
        next_slot = k;
      }
    }
    next_stale = false;
  }
  return next_due;
}

void sched_run_due() {
  // A handler may post its own slot again at a time already due (a burst);
  // the bound keeps a faulty one from holding the loop forever.
  for (unsigned rounds = 0; rounds < 4 * EV_SLOTS; ++rounds) {
    const SimTime now = sim_now();
    if (sched_next() > now) return;
    const unsigned first = next_slot;
    slots[first].when = SIM_NEVER;
    next_stale = true;
    if (slots[first].fn != nullptr) slots[first].fn();
  }
}

void sched_clear() {
  for (Slot& s : slots) s.when = SIM_NEVER;
  next_due = SIM_NEVER;
  next_slot = 0;
  next_stale = false;
}

void irq_line(unsigned vector, uint8_t source, bool requesting) {
  if (requesting) {
    irq_sources[vector] |= source;
  } else {
    irq_sources[vector] &= static_cast<uint8_t>(~source);
  }
  const uint16_t bit = static_cast<uint16_t>(1u << vector);
  irq_pending = irq_sources[vector] != 0 ? (irq_pending | bit) : (irq_pending & ~bit);
}

void irq_on_accept(unsigned vector, void (*fn)(unsigned)) {
  for (auto& slot : accept_fns[vector]) {
    if (slot == nullptr || slot == fn) {
      slot = fn;
      return;
    }
  }
}

void irq_accepted(unsigned vector) {
  for (auto* fn : accept_fns[vector]) {
    if (fn != nullptr) fn(vector);
  }
}

void irq_clear_all() {
  for (uint8_t& s : irq_sources) s = 0;
  irq_pending = 0;
}

void io_attach(const Peripheral* p) {
  if (attached_count < MAX_PERIPHERALS) attached[attached_count++] = p;
}

void io_detach_all() {
  attached_count = 0;
  for (auto& fns : accept_fns) {
    for (auto*& fn : fns) fn = nullptr;
  }
  for (Slot& s : slots) s = Slot{};
  irq_clear_all();
  io_unmap_all();
  io_flash_write = nullptr;  // the flash controller sets it again when it attaches
}

void io_reset_all(int kind) {
  for (unsigned k = 0; k < attached_count; ++k) {
    if (attached[k]->reset != nullptr) attached[k]->reset(kind);
  }
}

void io_sync_all() {
  for (unsigned k = 0; k < attached_count; ++k) {
    if (attached[k]->sync != nullptr) attached[k]->sync();
  }
}

void io_clocks_changed() {
  for (unsigned k = 0; k < attached_count; ++k) {
    if (attached[k]->clocks_changed != nullptr) attached[k]->clocks_changed();
  }
}

void io_sleep_changed() {
  for (unsigned k = 0; k < attached_count; ++k) {
    if (attached[k]->sleep_changed != nullptr) attached[k]->sleep_changed();
  }
}

void io_sr_check() {
  static uint16_t seen = 0;
  const uint16_t lp = reg[SR] & (SR_CPUOFF | SR_OSCOFF | SR_SCG0 | SR_SCG1);
  if (lp == seen) return;
  seen = lp;
  io_sleep_changed();
}

void io_page_map(uint16_t first, uint16_t last, PageKind kind) {
  for (unsigned p = first >> 8; p <= static_cast<unsigned>(last >> 8); ++p) io_page_kind[p] = kind;
  page_fast_update();
}

void io_page_reset() {
  for (uint8_t& k : io_page_kind) k = PAGE_VACANT;
  io_page_kind[0] = io_page_kind[1] = PAGE_PERIPH;
  page_fast_update();
}

void io_map(uint16_t first, uint16_t last, const IoHandler* h) {
  for (uint32_t a = first; a <= last && a < 0x200; ++a) io_table[a] = h;
}

const IoHandler* io_handler(uint16_t addr) { return addr < 0x200 ? io_table[addr] : nullptr; }

void io_unmap_all() {
  for (auto& h : io_table) h = nullptr;
}

void io_warn_once(const void* key, const char* fmt, ...) {
  if (!warned.insert(key).second) return;
  va_list ap;
  va_start(ap, fmt);
  err_vprintf(fmt, ap);
  va_end(ap);
}

void io_warn_reset() { warned.clear(); }
