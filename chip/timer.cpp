// Timer_A and Timer_B: one counting core, brought up to sim_now() when a
// register is touched, an input changes or its posted event falls due.
#include "chip/timer.h"

#include "chip/bcs.h"
#include "chip/links.h"
#include "chip/pins.h"
#include "mcu/io.h"
#include "mcu/state.h"

namespace {

enum CountMode : unsigned { MC_STOP, MC_UP, MC_CONT, MC_UPDOWN };

// What counting changes. Plain data: the next event is found by counting a
// copy.
struct Counter {
  uint16_t ctl;      // TxCTL; the CLR bit is never kept
  uint16_t r;        // TAR / TBR
  bool down;         // up/down mode's latched direction
  uint8_t div;       // source edges counted by the input divider
  uint8_t out;       // output unit levels, one bit per block
  uint8_t pending;   // Timer_B: TBCCRx written, TBCLx not loaded yet
  uint16_t cctl[TIMER_BLOCKS_MAX];
  uint16_t ccr[TIMER_BLOCKS_MAX];
  uint16_t cl[TIMER_BLOCKS_MAX];  // what the comparators see (Timer_A: ccr)
};

bool same(const Counter& a, const Counter& b) {
  if (a.ctl != b.ctl || a.r != b.r || a.down != b.down || a.div != b.div || a.out != b.out ||
      a.pending != b.pending) {
    return false;
  }
  for (unsigned x = 0; x < TIMER_BLOCKS_MAX; ++x) {
    if (a.cctl[x] != b.cctl[x] || a.ccr[x] != b.ccr[x] || a.cl[x] != b.cl[x]) return false;
  }
  return true;
}

struct Timer {
  const TimerLayout* lay = nullptr;  // null: not attached
  const TimerPins* pins = nullptr;
  unsigned blocks = 0;
  int vec0 = -1, vec1 = -1;
  Counter c{};
  SimTime synced = 0;        // clock edges up to here are counted
  uint64_t src_period = 0;   // the counted clock if ACLK or SMCLK, as last seen; 0: none
  SimTime src_epoch = 0;
  uint64_t aclk_period = 0;  // ACLK as a capture input, as last seen
  SimTime aclk_epoch = 0;
  bool comp_level = false;   // Comparator_A's output (Timer_A's CCI1B)
  // Counting with the outputs live: an output that comes back as an input
  // (a pin, Comparator_A) is taken where the count stands.
  bool busy = false;
  // SCS: captures waiting for the timer clock's falling edge.
  SimTime sync_at[TIMER_BLOCKS_MAX] = {SIM_NEVER, SIM_NEVER, SIM_NEVER, SIM_NEVER,
                                       SIM_NEVER, SIM_NEVER, SIM_NEVER};
};
Timer timers[2];

unsigned mode_of(const Counter& c) { return (c.ctl >> 4) & 3u; }
unsigned id_shift(const Counter& c) { return (c.ctl >> 6) & 3u; }
unsigned ssel_of(const Counter& c) { return (c.ctl >> 8) & 3u; }
unsigned outmod_of(uint16_t cctl) { return (cctl >> 5) & 7u; }
unsigned ccis_of(uint16_t cctl) { return (cctl >> 12) & 3u; }
unsigned cm_of(uint16_t cctl) { return cctl >> 14; }
unsigned clld_of(uint16_t cctl) { return (cctl >> 9) & 3u; }
uint8_t bit_of(unsigned x) { return static_cast<uint8_t>(1u << x); }

constexpr uint16_t TBR_MAX[4] = {0xFFFF, 0x0FFF, 0x03FF, 0x00FF};  // CNTL 16, 12, 10, 8 bits

uint16_t counter_max(const Timer& t, const Counter& c) {
  return t.lay->is_b ? TBR_MAX[(c.ctl >> 11) & 3u] : 0xFFFF;
}

// Timer_B counts as in continuous mode when TBCL0 lies beyond its length.
unsigned effective_mode(const Timer& t, const Counter& c) {
  const unsigned m = mode_of(c);
  if ((m == MC_UP || m == MC_UPDOWN) && c.cl[0] > counter_max(t, c)) return MC_CONT;
  return m;
}

uint16_t top_of(const Timer& t, const Counter& c, unsigned m) {
  return m == MC_CONT ? counter_max(t, c) : c.cl[0];
}

// Stopped, or up and up/down mode with a zero period: the counter holds.
bool halted(const Timer& t, const Counter& c) {
  const unsigned m = effective_mode(t, c);
  return m == MC_STOP || (m != MC_CONT && c.cl[0] == 0);
}

uint64_t period_ticks(const Timer& t, const Counter& c) {
  const unsigned m = effective_mode(t, c);
  const uint64_t top = top_of(t, c, m);
  return m == MC_UPDOWN ? 2 * top : top + 1;
}

// Requests the counter state raises: bit x for block x, bit 7 the overflow.
uint8_t requests(const Timer& t, const Counter& c) {
  uint8_t req = 0;
  for (unsigned x = 0; x < t.blocks; ++x) {
    if ((c.cctl[x] & (TCCTL_CCIE | TCCTL_CCIFG)) == (TCCTL_CCIE | TCCTL_CCIFG)) req |= bit_of(x);
  }
  if ((c.ctl & (TCTL_IE | TCTL_IFG)) == (TCTL_IE | TCTL_IFG)) req |= 0x80;
  return req;
}

// ---- inputs and outputs ----------------------------------------------------------------

bool aclk_high(const Timer& t, SimTime now) {
  if (t.aclk_period == 0 || now < t.aclk_epoch) return false;
  return (now - t.aclk_epoch) % t.aclk_period < t.aclk_period / 2;
}

const TimerInput* selected_input(const Timer& t, unsigned x, unsigned ccis) {
  if (ccis == 0) return &t.pins->cci_a[x];
  if (ccis == 1) return &t.pins->cci_b[x];
  return nullptr;
}

// CCI: the level of the input that CCIS selects (2 GND, 3 VCC).
bool input_level(const Timer& t, unsigned x, unsigned ccis) {
  if (ccis >= 2) return ccis == 3;
  const TimerInput& in = *selected_input(t, x, ccis);
  switch (in.kind) {
    case TIN_PIN:
      return pin_input(in.port, in.bit);
    case TIN_ACLK:
      return aclk_high(t, sim_now());
    case TIN_COMP_A:
      return t.comp_level;
    default:
      return false;
  }
}

// when: the time of the timer clock's edge that changed the output (the
// pins' observer hears it then), 0 for now.
void out_show(const Timer& t, unsigned x, bool level, SimTime when) {
  if (when == 0) when = sim_now();
  for (const TimerPin& p : t.pins->out[x]) {
    if (p.port != 0) pin_function_out_at(p.port, p.bit, level, when);
  }
  if (link_timer_out != nullptr) link_timer_out(t.lay->index, x, level);
}

void outs_show(const Timer& t, uint8_t before, uint8_t after, SimTime when = 0) {
  const uint8_t changed = before ^ after;
  for (unsigned x = 0; x < t.blocks; ++x) {
    if ((changed & bit_of(x)) != 0) out_show(t, x, (after & bit_of(x)) != 0, when);
  }
}

void set_out(Timer& t, unsigned x, bool level) {
  const uint8_t before = t.c.out;
  t.c.out = level ? (before | bit_of(x)) : (before & static_cast<uint8_t>(~bit_of(x)));
  outs_show(t, before, t.c.out);
}

// The output unit: what EQUx and EQU0 do in each output mode.
enum OutAction : uint8_t { KEEP, SET, RESET, TOGGLE };
struct OutMode {
  OutAction on_equ_x, on_equ_0;
};
constexpr OutMode OUT_MODES[8] = {
    {KEEP, KEEP},      // 0 output: the OUT bit
    {SET, KEEP},       // 1 set
    {TOGGLE, RESET},   // 2 toggle/reset
    {SET, RESET},      // 3 set/reset
    {TOGGLE, KEEP},    // 4 toggle
    {RESET, KEEP},     // 5 reset
    {TOGGLE, SET},     // 6 toggle/set
    {RESET, SET},      // 7 reset/set
};

bool out_apply(OutAction a, bool level) {
  switch (a) {
    case SET:
      return true;
    case RESET:
      return false;
    case TOGGLE:
      return !level;
    default:
      return level;
  }
}

// ---- Timer_B's compare latches -------------------------------------------------------

// The block whose CLLD bits decide when TBCLx loads (TBCLGRP).
unsigned load_master(const Counter& c, unsigned x) {
  switch ((c.ctl >> 13) & 3u) {
    case 0:
      return x;
    case 1:
      return x == 0 ? 0 : ((x & 1u) != 0 ? x : x - 1);
    case 2:
      return x == 0 ? 0 : (x <= 3 ? 1 : 4);
    default:
      return 1;
  }
}

uint8_t load_group(const Timer& t, const Counter& c, unsigned x) {
  const unsigned master = load_master(c, x);
  uint8_t group = 0;
  for (unsigned y = 0; y < t.blocks; ++y) {
    if (load_master(c, y) == master) group |= bit_of(y);
  }
  return group;
}

// After the count reached v: the latches whose load event this is, with
// every TBCCRx of their group written, take their TBCCRx.
void latches_load(const Timer& t, Counter& c, uint16_t v, unsigned m, const uint16_t* old_cl) {
  for (unsigned x = 0; x < t.blocks; ++x) {
    if ((c.pending & bit_of(x)) == 0) continue;
    const unsigned master = load_master(c, x);
    const uint8_t group = load_group(t, c, x);
    if ((c.pending & group) != group) continue;
    bool due = true;  // CLLD set back to 0 after the write: at the next count
    switch (clld_of(c.cctl[master])) {
      case 1:
        due = v == 0;
        break;
      case 2:
        due = v == 0 || (m == MC_UPDOWN && v == old_cl[0]);
        break;
      case 3:
        due = v == old_cl[master];
        break;
      default:
        break;
    }
    if (!due) continue;
    for (unsigned y = 0; y < t.blocks; ++y) {
      if ((group & bit_of(y)) != 0) c.cl[y] = c.ccr[y];
    }
    c.pending &= static_cast<uint8_t>(~group);
  }
}

// ---- counting ---------------------------------------------------------------------------

// One count of the timer clock: the new count, then what it triggers.
void tick(const Timer& t, Counter& c, bool live) {
  const unsigned m = effective_mode(t, c);
  const uint16_t top = top_of(t, c, m);
  uint16_t v = c.r;
  bool overflow = false;
  if (m == MC_UPDOWN) {
    if (!c.down) {
      if (v >= top) {  // a period shortened below the count turns it round
        c.down = true;
        --v;
      } else if (++v == top) {
        c.down = true;
      }
    } else if (v == 0) {
      c.down = false;
      v = 1;
    } else if (--v == 0) {
      c.down = false;
      overflow = true;
    }
  } else if (v >= top) {
    v = 0;
    overflow = true;
  } else {
    ++v;
  }
  c.r = v;
  if (overflow) c.ctl |= TCTL_IFG;

  uint8_t equ = 0;
  for (unsigned x = 0; x < t.blocks; ++x) {
    if ((c.cctl[x] & TCCTL_CAP) == 0 && c.cl[x] == v) equ |= bit_of(x);
  }
  if (equ != 0) {
    for (unsigned x = 0; x < t.blocks; ++x) {
      uint16_t& cc = c.cctl[x];
      if ((equ & bit_of(x)) != 0) {
        cc |= TCCTL_CCIFG;
        if (live && !t.lay->is_b) {
          cc = input_level(t, x, ccis_of(cc)) ? (cc | TCCTL_SCCI) : (cc & ~TCCTL_SCCI);
        }
      }
      const OutMode& om = OUT_MODES[outmod_of(cc)];
      bool level = (c.out & bit_of(x)) != 0;
      if ((equ & bit_of(x)) != 0) level = out_apply(om.on_equ_x, level);
      if ((equ & 1u) != 0) level = out_apply(om.on_equ_0, level);
      c.out = level ? (c.out | bit_of(x)) : (c.out & static_cast<uint8_t>(~bit_of(x)));
    }
  }
  if (t.lay->is_b && c.pending != 0) {
    uint16_t old_cl[TIMER_BLOCKS_MAX];
    for (unsigned x = 0; x < TIMER_BLOCKS_MAX; ++x) old_cl[x] = c.cl[x];
    latches_load(t, c, v, m, old_cl);
  }
}

// Counts up to the next count that can trigger anything (a compare value,
// zero, the turn of up/down mode); 1 when the count is off its usual path.
uint64_t next_point(const Timer& t, const Counter& c) {
  const unsigned m = effective_mode(t, c);
  const uint16_t top = top_of(t, c, m);
  const uint16_t v = c.r;
  uint64_t best;
  if (m == MC_UPDOWN && c.down) {
    if (v == 0) return 1;
    best = v;
    for (unsigned x = 0; x < t.blocks; ++x) {
      if (c.cl[x] < v && static_cast<uint64_t>(v - c.cl[x]) < best) best = v - c.cl[x];
    }
    return best;
  }
  if (v >= top) return 1;
  best = m == MC_UPDOWN ? static_cast<uint64_t>(top - v) : static_cast<uint64_t>(top - v) + 1;
  for (unsigned x = 0; x < t.blocks; ++x) {
    if (c.cl[x] > v && c.cl[x] <= top && static_cast<uint64_t>(c.cl[x] - v) < best) best = c.cl[x] - v;
  }
  return best;
}

// k counts that trigger nothing.
void glide(const Timer& t, Counter& c, uint64_t k) {
  if (effective_mode(t, c) == MC_UPDOWN && c.down) {
    c.r = static_cast<uint16_t>(c.r - k);
  } else {
    c.r = static_cast<uint16_t>(c.r + k);
  }
}

// The clock edges that advance_to counts: tick k (from 1) of the span
// falls at tick_at(k); null outside advance_to (the ticks are now).
struct TickClock {
  uint64_t per;      // source edges a tick
  uint64_t div;      // edges counted by the divider at the start
  uint64_t first;    // source edges up to the start
  uint64_t period;
  SimTime epoch;
};
const TickClock* live_clock = nullptr;

SimTime tick_at(uint64_t k) {
  if (live_clock == nullptr) return 0;
  const TickClock& lc = *live_clock;
  return lc.epoch + (lc.first + (lc.per - lc.div) + (k - 1) * lc.per - 1) * lc.period;
}

// Counts n ticks. With stop, it ends at the first tick after which an
// output changes or a request rises, and returns the ticks up to and with
// it (*hit set); otherwise it returns n. live: outputs reach the pins, at
// the time of tick base + k.
uint64_t count(const Timer& t, Counter& c, uint64_t n, bool live, bool stop, bool* hit, uint64_t base = 0) {
  uint64_t done = 0;
  while (done < n) {
    if (halted(t, c)) return n;
    const uint64_t left = n - done;
    const uint64_t period = period_ticks(t, c);
    if (!stop && left > 3 * period) {
      // Long spans: once two periods leave everything as it was, the
      // rest of the whole double periods changes nothing either.
      const Counter start = c;
      count(t, c, 2 * period, live, false, nullptr, base + done);
      done += 2 * period;
      if (same(start, c)) done += (n - done) / (2 * period) * (2 * period);
      continue;
    }
    const uint64_t d = next_point(t, c);
    if (d > left) {
      glide(t, c, left);
      return n;
    }
    glide(t, c, d - 1);
    const uint8_t out_before = c.out;
    const uint8_t req_before = requests(t, c);
    tick(t, c, live);
    done += d;
    if (live && c.out != out_before) outs_show(t, out_before, c.out, tick_at(base + done));
    if (stop && (c.out != out_before || (requests(t, c) & ~req_before) != 0)) {
      *hit = true;
      return done;
    }
  }
  return done;
}

// Edges of a clock (epoch, period) at or before time s.
uint64_t edges_upto(uint64_t period, SimTime epoch, SimTime s) {
  return s < epoch ? 0 : (s - epoch) / period + 1;
}

// Brings the counter to time `when` on its ACLK or SMCLK edges.
void advance_to(Timer& t, SimTime when) {
  if (when <= t.synced) return;
  if (t.src_period != 0 && !halted(t, t.c)) {
    const uint64_t edges =
        edges_upto(t.src_period, t.src_epoch, when) - edges_upto(t.src_period, t.src_epoch, t.synced);
    const unsigned shift = id_shift(t.c);
    const uint64_t total = t.c.div + edges;
    const TickClock clock = {1u << shift, t.c.div, edges_upto(t.src_period, t.src_epoch, t.synced), t.src_period,
                             t.src_epoch};
    t.c.div = static_cast<uint8_t>(total & ((1u << shift) - 1));
    t.busy = true;
    live_clock = &clock;
    count(t, t.c, total >> shift, true, false, nullptr);
    live_clock = nullptr;
    t.busy = false;
  }
  t.synced = when;
}

// The time of the k-th tick (k >= 1) after t.synced.
SimTime tick_time(const Timer& t, uint64_t k) {
  const uint64_t per = 1u << id_shift(t.c);
  const uint64_t need = (per - t.c.div) + (k - 1) * per;
  const uint64_t first = edges_upto(t.src_period, t.src_epoch, t.synced);
  return t.src_epoch + (first + need - 1) * t.src_period;
}

void capture(Timer& t, unsigned x) {
  uint16_t& cc = t.c.cctl[x];
  if ((cc & TCCTL_CCIFG) != 0) cc |= TCCTL_COV;
  cc |= TCCTL_CCIFG;
  t.c.ccr[x] = t.c.r;
  if (!t.lay->is_b) t.c.cl[x] = t.c.r;
}

bool captures_on(uint16_t cctl, bool rising) {
  return (cctl & TCCTL_CAP) != 0 && (cm_of(cctl) & (rising ? 1u : 2u)) != 0;
}

// With SCS, a capture waits for the falling edge of the timer clock after
// t.synced: half a timer clock after its rising edge. 0 when the timer clock
// is not a clock in time (a pin) or the counter holds: then it is at once.
SimTime sync_edge(const Timer& t) {
  if (t.src_period == 0 || halted(t, t.c)) return 0;
  const uint64_t span = (1u << id_shift(t.c)) * t.src_period;
  const SimTime next = tick_time(t, 1);
  const uint64_t high = span / 2;
  if (next >= span - high && next - (span - high) > t.synced) return next - (span - high);
  return next + high;
}

// A capture input's edge at t.synced.
void trigger(Timer& t, unsigned x) {
  if ((t.c.cctl[x] & TCCTL_SCS) != 0) {
    const SimTime at = sync_edge(t);
    if (at != 0) {
      if (t.sync_at[x] == SIM_NEVER) t.sync_at[x] = at;  // a second edge before it merges
      return;
    }
  }
  capture(t, x);
}

// The block that captures ACLK's edges (CCI2B, CCI6B), or -1.
int aclk_block(const Timer& t) {
  for (unsigned x = 0; x < t.blocks; ++x) {
    const uint16_t cc = t.c.cctl[x];
    if ((cc & TCCTL_CAP) == 0 || cm_of(cc) == 0 || ccis_of(cc) >= 2) continue;
    if (selected_input(t, x, ccis_of(cc))->kind == TIN_ACLK) return static_cast<int>(x);
  }
  return -1;
}

// ACLK's capturing edges in (a, b].
struct Triggers {
  uint64_t count = 0;
  SimTime first = SIM_NEVER, last = 0;
};

void triggers_add(Triggers& tr, uint64_t period, SimTime epoch, SimTime a, SimTime b) {
  const uint64_t na = edges_upto(period, epoch, a), nb = edges_upto(period, epoch, b);
  if (nb <= na) return;
  tr.count += nb - na;
  const SimTime first = epoch + na * period, last = epoch + (nb - 1) * period;
  if (first < tr.first) tr.first = first;
  if (last > tr.last) tr.last = last;
}

Triggers aclk_triggers(const Timer& t, uint16_t cctl, SimTime a, SimTime b) {
  Triggers tr;
  if ((cm_of(cctl) & 1u) != 0) triggers_add(tr, t.aclk_period, t.aclk_epoch, a, b);
  if ((cm_of(cctl) & 2u) != 0) triggers_add(tr, t.aclk_period, t.aclk_epoch + t.aclk_period / 2, a, b);
  return tr;
}

// ---- the register image, requests, next event ------------------------------------------

uint16_t iv_value(const Timer& t) {
  const uint8_t req = requests(t, t.c);
  for (unsigned x = 1; x < t.blocks; ++x) {
    if ((req & bit_of(x)) != 0) return static_cast<uint16_t>(2 * x);
  }
  return (req & 0x80) != 0 ? t.lay->iv_overflow : 0;
}

void iv_clear_highest(Timer& t) {
  const uint16_t iv = iv_value(t);
  if (iv == 0) return;
  if (iv == t.lay->iv_overflow) {
    t.c.ctl &= ~TCTL_IFG;
  } else {
    t.c.cctl[iv / 2] &= ~TCCTL_CCIFG;
  }
}

void publish(Timer& t) {
  const TimerLayout& l = *t.lay;
  mem_set_word(l.ctl, t.c.ctl);
  mem_set_word(l.r, t.c.r);
  for (unsigned x = 0; x < t.blocks; ++x) {
    uint16_t cc = t.c.cctl[x];
    if (input_level(t, x, ccis_of(cc))) cc |= TCCTL_CCI;
    mem_set_word(static_cast<uint16_t>(l.cctl0 + 2 * x), cc);
    mem_set_word(static_cast<uint16_t>(l.ccr0 + 2 * x), t.c.ccr[x]);
  }
  mem_set_word(l.iv, iv_value(t));
  const uint8_t req = requests(t, t.c);
  const uint8_t source = bit_of(l.index);
  if (t.vec0 >= 0) irq_line(static_cast<unsigned>(t.vec0), source, (req & 1u) != 0);
  if (t.vec1 >= 0) irq_line(static_cast<unsigned>(t.vec1), source, (req & 0xFEu) != 0);
}

void sync(Timer& t) {
  if (t.busy) return;
  const SimTime now = sim_now();
  if (now > t.synced) {
    for (;;) {  // synchronised captures that fell due, earliest first
      unsigned first = t.blocks;
      for (unsigned y = 0; y < t.blocks; ++y) {
        if (t.sync_at[y] <= now && (first == t.blocks || t.sync_at[y] < t.sync_at[first])) first = y;
      }
      if (first == t.blocks) break;
      advance_to(t, t.sync_at[first]);
      t.sync_at[first] = SIM_NEVER;
      capture(t, first);
    }
    const int x = aclk_block(t);
    if (x >= 0 && t.aclk_period != 0) {
      // Only the first capture and the last matter: the ones between set COV.
      const Triggers tr = aclk_triggers(t, t.c.cctl[x], t.synced, now);
      if (tr.count != 0) {
        advance_to(t, tr.first);
        capture(t, static_cast<unsigned>(x));
        if (tr.count > 1) {
          advance_to(t, tr.last);
          capture(t, static_cast<unsigned>(x));
        }
      }
    }
    advance_to(t, now);
  }
  publish(t);
}

// Whether counting can ever matter: an output unit that counting moves, or
// an enabled flag that is clear.
bool count_can_matter(const Timer& t) {
  for (unsigned x = 0; x < t.blocks; ++x) {
    const uint16_t cc = t.c.cctl[x];
    if (outmod_of(cc) != 0 || (cc & (TCCTL_CCIE | TCCTL_CCIFG)) == TCCTL_CCIE) return true;
  }
  return (t.c.ctl & (TCTL_IE | TCTL_IFG)) == TCTL_IE;
}

void post(const Timer& t) {
  if (t.busy) return;
  SimTime best = SIM_NEVER;
  if (t.src_period != 0 && !halted(t, t.c) && count_can_matter(t)) {
    Counter copy = t.c;
    bool hit = false;
    const uint64_t k = count(t, copy, 4 * period_ticks(t, copy) + 4, false, true, &hit);
    if (hit) best = tick_time(t, k);
  }
  for (unsigned y = 0; y < t.blocks; ++y) {
    if (t.sync_at[y] < best) best = t.sync_at[y];
  }
  const int x = aclk_block(t);
  if (x >= 0 && t.aclk_period != 0) {
    const uint16_t cc = t.c.cctl[x];
    if ((cc & (TCCTL_CCIE | TCCTL_CCIFG)) == TCCTL_CCIE) {
      const Triggers tr = aclk_triggers(t, cc, t.synced, t.synced + t.aclk_period);
      if (tr.first < best) best = tr.first;
    }
  }
  if (best == SIM_NEVER) {
    sched_cancel(t.lay->slot);
  } else {
    sched_post(t.lay->slot, best);
  }
}

void clocks_refresh(Timer& t) {
  const unsigned s = ssel_of(t.c);
  const ClockId id = s == 1 ? CLK_ACLK : CLK_SMCLK;
  t.src_period = (s == 1 || s == 2) ? clock_period[id] : 0;
  t.src_epoch = clock_epoch[id];
  t.aclk_period = clock_period[CLK_ACLK];
  t.aclk_epoch = clock_epoch[CLK_ACLK];
}

// ---- register writes ---------------------------------------------------------------------

void write_ctl(Timer& t, uint16_t v) {
  const uint16_t writable = t.lay->is_b ? 0x7BF3 : 0x03F3;
  const unsigned old_ssel = ssel_of(t.c);
  t.c.ctl = v & writable;
  if ((v & TCTL_CLR) != 0) {
    t.c.r = 0;
    t.c.div = 0;
    t.c.down = false;
  }
  t.c.div &= static_cast<uint8_t>((1u << id_shift(t.c)) - 1);
  if (ssel_of(t.c) != old_ssel) clocks_refresh(t);
  if (ssel_of(t.c) == 1 && mode_of(t.c) != MC_STOP) bcs_note_aclk_use(t.lay->name, "counts");
}

void write_cctl(Timer& t, unsigned x, uint16_t v) {
  uint16_t& cc = t.c.cctl[x];
  const uint16_t old = cc;
  const uint16_t fixed = t.lay->is_b ? TCCTL_CCI : (TCCTL_CCI | TCCTL_SCCI | 0x0200);
  cc = static_cast<uint16_t>((v & ~fixed) | (old & fixed & ~TCCTL_CCI));
  // Switching the input (GND to VCC and back) is an edge the capture sees.
  const bool before = input_level(t, x, ccis_of(old)), after = input_level(t, x, ccis_of(cc));
  if ((cc & TCCTL_CAP) == 0) t.sync_at[x] = SIM_NEVER;
  if (before != after && captures_on(cc, after)) trigger(t, x);
  if (outmod_of(cc) == 0) set_out(t, x, (cc & TCCTL_OUT) != 0);
  if (aclk_block(t) == static_cast<int>(x)) bcs_note_aclk_use(t.lay->name, "captures");
}

void write_ccr(Timer& t, unsigned x, uint16_t v) {
  t.c.ccr[x] = v;
  if (t.lay->is_b && clld_of(t.c.cctl[load_master(t.c, x)]) != 0) {
    t.c.pending |= bit_of(x);
    return;
  }
  // A zero period held the counter; a new one starts it upwards.
  if (x == 0 && t.c.cl[0] == 0 && v != 0) t.c.down = false;
  t.c.cl[x] = v;
  t.c.pending &= static_cast<uint8_t>(~bit_of(x));
}

uint16_t reg_read(Timer& t, uint16_t addr, bool byte) {
  const uint16_t a = addr & 0xFFFEu;
  sync(t);
  const uint16_t v = mem_word(a);
  if (a == t.lay->iv) {
    iv_clear_highest(t);
    publish(t);
    post(t);
  }
  if (!byte) return v;
  return (addr & 1u) != 0 ? static_cast<uint16_t>(v >> 8) : static_cast<uint16_t>(v & 0xFF);
}

void reg_write(Timer& t, uint16_t addr, bool byte, uint16_t value) {
  const uint16_t a = addr & 0xFFFEu;
  sync(t);
  uint16_t v = value;
  if (byte) {
    const uint16_t old = mem_word(a);
    v = (addr & 1u) != 0 ? static_cast<uint16_t>((old & 0x00FF) | (value & 0xFF) << 8)
                         : static_cast<uint16_t>((old & 0xFF00) | (value & 0xFF));
  }
  const TimerLayout& l = *t.lay;
  if (a == l.ctl) {
    write_ctl(t, v);
  } else if (a == l.r) {
    t.c.r = v;
  } else if (a == l.iv) {
    iv_clear_highest(t);  // any access to the vector register takes its flag
  } else if (a >= l.cctl0 && a < l.cctl0 + 2 * t.blocks) {
    write_cctl(t, (a - l.cctl0) / 2u, v);
  } else if (a >= l.ccr0 && a < l.ccr0 + 2 * t.blocks) {
    write_ccr(t, (a - l.ccr0) / 2u, v);
  }
  publish(t);
  post(t);
}

// ---- inputs from outside -----------------------------------------------------------------

bool is_pin(const TimerInput& in, unsigned port, unsigned bit) {
  return in.kind == TIN_PIN && in.port == port && in.bit == bit;
}

void pin_captures(Timer& t, unsigned port, unsigned bit, bool level) {
  for (unsigned x = 0; x < t.blocks; ++x) {
    const uint16_t cc = t.c.cctl[x];
    if (ccis_of(cc) < 2 && is_pin(*selected_input(t, x, ccis_of(cc)), port, bit) && captures_on(cc, level)) {
      if (t.busy) {
        capture(t, x);  // mid-count: where the count stands
      } else {
        trigger(t, x);
      }
    }
  }
}

void on_pin(unsigned port, unsigned bit, bool level) {
  for (Timer& t : timers) {
    if (t.lay == nullptr) continue;
    if (t.busy) {
      pin_captures(t, port, bit, level);
      continue;
    }
    sync(t);
    const unsigned s = ssel_of(t.c);
    const bool pin_clock =
        (s == 0 && is_pin(t.pins->clk, port, bit)) || (s == 3 && is_pin(t.pins->inclk, port, bit));
    if (pin_clock && level && !halted(t, t.c)) {
      if (++t.c.div >= (1u << id_shift(t.c))) {
        t.c.div = 0;
        t.busy = true;
        count(t, t.c, 1, true, false, nullptr);
        t.busy = false;
      }
    }
    pin_captures(t, port, bit, level);
    publish(t);
    post(t);
  }
}

void on_comp_a(bool level) {
  Timer& t = timers[0];
  if (t.lay == nullptr) return;
  if (!t.busy) sync(t);
  const bool changed = level != t.comp_level;
  t.comp_level = level;
  for (unsigned x = 0; x < t.blocks && changed; ++x) {
    const uint16_t cc = t.c.cctl[x];
    if (ccis_of(cc) < 2 && selected_input(t, x, ccis_of(cc))->kind == TIN_COMP_A && captures_on(cc, level)) {
      if (t.busy) {
        capture(t, x);
      } else {
        trigger(t, x);
      }
    }
  }
  if (t.busy) return;
  publish(t);
  post(t);
}

// Each pin once: one input change is one edge, even where CCIxA and CCIxB
// are the same pin.
void watch_inputs(const TimerPins& pins, unsigned blocks) {
  TimerInput seen[2 + 2 * TIMER_BLOCKS_MAX];
  unsigned n = 0;
  auto watch = [&](const TimerInput& in) {
    if (in.kind != TIN_PIN) return;
    for (unsigned k = 0; k < n; ++k) {
      if (seen[k].port == in.port && seen[k].bit == in.bit) return;
    }
    seen[n++] = in;
    pin_on_input(in.port, in.bit, on_pin);
  };
  watch(pins.clk);
  watch(pins.inclk);
  for (unsigned x = 0; x < blocks; ++x) {
    watch(pins.cci_a[x]);
    watch(pins.cci_b[x]);
  }
}

// ---- per-timer entry points --------------------------------------------------------------

template <unsigned I>
uint16_t io_read(uint16_t addr, bool byte) {
  return reg_read(timers[I], addr, byte);
}
template <unsigned I>
void io_write(uint16_t addr, bool byte, uint16_t value) {
  reg_write(timers[I], addr, byte, value);
}
template <unsigned I>
void on_event() {
  sync(timers[I]);
  post(timers[I]);
}
template <unsigned I>
void on_accept(unsigned) {
  Timer& t = timers[I];
  sync(t);
  t.c.cctl[0] &= ~TCCTL_CCIFG;
  publish(t);
  post(t);
}
template <unsigned I>
void on_reset(int) {
  Timer& t = timers[I];
  const uint8_t out = t.c.out;
  t.c = Counter{};
  for (SimTime& at : t.sync_at) at = SIM_NEVER;
  t.synced = sim_now();
  clocks_refresh(t);
  outs_show(t, out, 0);
  publish(t);
  sched_cancel(t.lay->slot);
}
template <unsigned I>
void on_sync() {
  sync(timers[I]);
}
template <unsigned I>
void on_clocks() {
  Timer& t = timers[I];
  sync(t);  // up to now at the clocks as they were
  clocks_refresh(t);
  post(t);
}

constexpr IoHandler HANDLERS[2] = {
    {"Timer_A", IO_16, io_read<0>, io_write<0>},
    {"Timer_B", IO_16, io_read<1>, io_write<1>},
};
constexpr Peripheral PERIPHERALS[2] = {
    {"Timer_A", on_reset<0>, on_sync<0>, on_clocks<0>, nullptr},
    {"Timer_B", on_reset<1>, on_sync<1>, on_clocks<1>, nullptr},
};
void (*const EVENTS[2])() = {on_event<0>, on_event<1>};
void (*const ACCEPTS[2])(unsigned) = {on_accept<0>, on_accept<1>};

}  // namespace

bool timer_outputs_run() {
  for (const Timer& t : timers) {
    if (t.lay == nullptr || t.src_period == 0 || halted(t, t.c)) continue;
    for (unsigned x = 0; x < t.blocks; ++x) {
      if (outmod_of(t.c.cctl[x]) == 0) continue;
      for (const TimerPin& p : t.pins->out[x]) {
        if (p.port != 0 && pin_shows_function(p.port, p.bit)) return true;
      }
    }
  }
  return false;
}

void timer_attach(const TimerLayout& layout, const TimerPins& pins, unsigned blocks, const Device& d) {
  const unsigned i = layout.index;
  Timer& t = timers[i];
  t = Timer{};
  t.lay = &layout;
  t.pins = &pins;
  t.blocks = blocks < TIMER_BLOCKS_MAX ? blocks : TIMER_BLOCKS_MAX;
  t.vec0 = d.vector[layout.irq0];
  t.vec1 = d.vector[layout.irq1];
  io_attach(&PERIPHERALS[i]);
  const IoHandler* h = &HANDLERS[i];
  io_map(layout.iv, static_cast<uint16_t>(layout.iv + 1), h);
  io_map(layout.ctl, static_cast<uint16_t>(layout.ctl + 1), h);
  io_map(layout.cctl0, static_cast<uint16_t>(layout.cctl0 + 2 * t.blocks - 1), h);
  io_map(layout.r, static_cast<uint16_t>(layout.r + 1), h);
  io_map(layout.ccr0, static_cast<uint16_t>(layout.ccr0 + 2 * t.blocks - 1), h);
  sched_handler(layout.slot, EVENTS[i]);
  if (t.vec0 >= 0) irq_on_accept(static_cast<unsigned>(t.vec0), ACCEPTS[i]);
  watch_inputs(pins, t.blocks);
  if (i == 0) link_comp_a_out = on_comp_a;
  PERIPHERALS[i].reset(RESET_POR);
}
