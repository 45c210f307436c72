// The DCO follows the typical figures of the F13x/F14x data sheet at 3 V:
// fDCO(RSEL, DCO=3) per range, and a step of 2.1^(1/7) per DCO tap (its
// fDCO(4,7)/fDCO(4,0) ratio), so that frequency rises with DCO*32+MOD in
// every range and ranges overlap as on the chip. The external resistor
// (DCOR) is not modelled. Crystals start up after BCS_*_STARTUP_PS; the F1xx
// watches LFXT1 only in HF mode and XT2, so a missing watch crystal in LF
// mode stops ACLK without OFIFG.
#include "chip/bcs.h"

#include <cstring>
#include <initializer_list>

#include "chip/bcs_settings.h"
#include "chip/sfr.h"
#include "mcu/io.h"
#include "mcu/state.h"

namespace {

constexpr uint16_t REG_DCOCTL = 0x0056;
constexpr uint16_t REG_BCSCTL1 = 0x0057;
constexpr uint16_t REG_BCSCTL2 = 0x0058;

constexpr uint8_t RSEL = 0x07;
constexpr uint8_t DIVA_SHIFT = 4;
constexpr uint8_t XTS = 0x40;
constexpr uint8_t XT2OFF = 0x80;
constexpr uint8_t DCOR = 0x01;
constexpr uint8_t DIVS_SHIFT = 1;
constexpr uint8_t SELS = 0x08;
constexpr uint8_t DIVM_SHIFT = 4;
constexpr uint8_t SELM_SHIFT = 6;

constexpr uint8_t SRC_OSC_FAULT = 0x02;  // NMI sources: the pin 0x01, OFIFG 0x02, ACCVIFG 0x04

// fDCO(RSEL, 3), typical at 3 V, in Hz.
constexpr uint32_t dco3_hz[8] = {130000, 180000, 280000, 470000, 750000, 1300000, 2000000, 3200000};
// 2.1^((k - 3) / 7) for DCO tap k.
constexpr double dco_step[8] = {0.7276, 0.8090, 0.8994, 1.0, 1.1118, 1.2361, 1.3743, 1.5280};

// A crystal of at most this frequency is a watch crystal for LF mode.
constexpr uint32_t LF_CRYSTAL_MAX_HZ = 100000;
// Software clears of OFIFG against a crystal that is not there before the
// firmware is told.
constexpr unsigned FUTILE_CLEARS = 16;

enum Source : uint8_t { SRC_DCO, SRC_XT2, SRC_LFXT1 };

struct Oscillator {
  bool on;          // switched on
  bool fits;        // a crystal that oscillates in the mode
  bool stable;      // started up
  SimTime ready_at; // start-up ends (SIM_NEVER: it cannot start)
};
Oscillator lfxt1, xt2;
bool has_xt2 = true;
int8_t nmi_vector = -1;
unsigned futile_clears;
bool mclk_stopped;  // the CPU is held for want of MCLK

uint8_t dcoctl() { return memory[REG_DCOCTL]; }
uint8_t ctl1() { return memory[REG_BCSCTL1]; }
uint8_t ctl2() { return memory[REG_BCSCTL2]; }

Source mclk_source() {
  switch (ctl2() >> SELM_SHIFT) {
    case 2: return has_xt2 ? SRC_XT2 : SRC_LFXT1;
    case 3: return SRC_LFXT1;
    default: return SRC_DCO;
  }
}
Source smclk_source() {
  if ((ctl2() & SELS) == 0) return SRC_DCO;
  return has_xt2 ? SRC_XT2 : SRC_LFXT1;
}

bool hf_mode() { return (ctl1() & XTS) != 0; }
// Whether LFXT1's crystal oscillates in the selected mode.
bool lfxt1_fits() {
  if (bcs_lfxt1_hz == 0) return false;
  return hf_mode() ? bcs_lfxt1_hz > LF_CRYSTAL_MAX_HZ : bcs_lfxt1_hz <= LF_CRYSTAL_MAX_HZ;
}

bool mclk_runs() { return (reg[SR] & SR_CPUOFF) == 0; }
bool smclk_runs() { return (reg[SR] & SR_SCG1) == 0; }
bool used_by_running(Source s) {
  return (mclk_runs() && mclk_source() == s) || (smclk_runs() && smclk_source() == s);
}

// OSCOFF and XT2OFF switch a crystal off only when no running MCLK or SMCLK
// uses it.
bool lfxt1_wanted() { return (reg[SR] & SR_OSCOFF) == 0 || used_by_running(SRC_LFXT1); }
bool xt2_wanted() { return has_xt2 && ((ctl1() & XT2OFF) == 0 || used_by_running(SRC_XT2)); }

// Switching on, or a crystal that starts to fit its mode, begins a start-up.
void switch_oscillator(Oscillator& o, bool wanted, bool fits, uint64_t startup_ps) {
  const SimTime now = sim_now();
  if (!wanted) {
    o = Oscillator{false, false, false, SIM_NEVER};
    return;
  }
  if (!o.on || o.fits != fits) o = Oscillator{true, fits, false, fits ? now + startup_ps : SIM_NEVER};
  if (!o.stable && o.ready_at <= now) o.stable = true;
}

// OFIFG's causes: LFXT1 on in HF mode and not stable, XT2 on and not stable;
// on a device without XT2 its fault detector sees LFXT1 in LF mode as a
// fault for good.
bool lf_without_xt2() { return !has_xt2 && lfxt1.on && !hf_mode(); }
bool lfxt1_fault() { return (lfxt1.on && hf_mode() && !lfxt1.stable) || lf_without_xt2(); }
bool xt2_fault() { return xt2.on && !xt2.stable; }
bool fault_cannot_end() {
  return (lfxt1_fault() && (lfxt1.ready_at == SIM_NEVER || lf_without_xt2())) ||
         (xt2_fault() && xt2.ready_at == SIM_NEVER);
}

uint64_t hz_period(uint32_t hz, unsigned div) {
  return hz == 0 ? 0 : (PS_PER_S * div + hz / 2) / hz;
}

uint64_t source_period(Source s, unsigned div) {
  switch (s) {
    case SRC_DCO:
      return hz_period(bcs_dco_hz(ctl1() & RSEL, dcoctl() >> 5, dcoctl() & 0x1F), div);
    case SRC_XT2:
      return xt2.stable ? hz_period(bcs_xt2_hz, div) : 0;
    case SRC_LFXT1:
      return lfxt1.stable ? hz_period(bcs_lfxt1_hz, div) : 0;
  }
  return 0;
}

void update_line() {
  if (nmi_vector < 0) return;
  irq_line(static_cast<unsigned>(nmi_vector), SRC_OSC_FAULT, (memory[SFR_IFG1] & memory[SFR_IE1] & SFR_OFIFG) != 0);
}

void warn_missing_crystals() {
  if (xt2_fault() && xt2.ready_at == SIM_NEVER) {
    io_warn_once(&xt2, "XT2 is on but no crystal is fitted (--xt2 HZ fits one): OFIFG stays set\n");
  }
  if (lf_without_xt2()) {
    io_warn_once(&lfxt1,
                 "On a device without XT2, OFIFG stays set while LFXT1 runs in LF mode: it never clears\n");
  } else if (lfxt1_fault() && lfxt1.ready_at == SIM_NEVER) {
    io_warn_once(&lfxt1,
                 "LFXT1 is in HF mode (XTS) but no high-frequency crystal is fitted (--lfxt1 HZ fits one): "
                 "OFIFG stays set\n");
  }
}

// OFIFG and OFIE as update() last left them.
uint8_t ofifg_ofie() {
  return static_cast<uint8_t>((memory[SFR_IFG1] & SFR_OFIFG) | (memory[SFR_IE1] & SFR_OFIE) << 4);
}
uint8_t seen_ofifg_ofie = 0xFF;

// Brings the oscillators, OFIFG and the three clocks up to date; announce:
// other peripherals hear of the change (not during a reset, where each
// takes the new clocks itself).
void update(bool announce) {
  switch_oscillator(lfxt1, lfxt1_wanted(), lfxt1_fits(), hf_mode() ? BCS_HF_STARTUP_PS : BCS_LF_STARTUP_PS);
  switch_oscillator(xt2, xt2_wanted(), bcs_xt2_hz != 0, BCS_HF_STARTUP_PS);
  if (lfxt1_fault() || xt2_fault()) sfr_set_flag(SFR_IFG1, SFR_OFIFG);
  update_line();

  // MCLK falls back on the DCO while OFIFG is set.
  Source ms = mclk_source();
  if (ms != SRC_DCO && (memory[SFR_IFG1] & SFR_OFIFG) != 0) ms = SRC_DCO;
  uint64_t period[CLK_COUNT];
  period[CLK_MCLK] = mclk_runs() ? source_period(ms, 1u << ((ctl2() >> DIVM_SHIFT) & 3)) : 0;
  period[CLK_SMCLK] = smclk_runs() ? source_period(smclk_source(), 1u << ((ctl2() >> DIVS_SHIFT) & 3)) : 0;
  period[CLK_ACLK] = source_period(SRC_LFXT1, 1u << ((ctl1() >> DIVA_SHIFT) & 3));
  // A crystal that MCLK needs and that does not run (LF mode has no fault
  // detection) stops the CPU; time goes on.
  if (mclk_runs() && period[CLK_MCLK] == 0) {
    if (bcs_lfxt1_hz == 0 && ms == SRC_LFXT1) {
      io_warn_once(&has_xt2, "MCLK is sourced from LFXT1, which has no crystal (--lfxt1 HZ fits one): the CPU stops\n");
    }
    io_cpu_held_until = SIM_NEVER;
    mclk_stopped = true;
  } else if (mclk_stopped) {
    mclk_stopped = false;
    if (io_cpu_held_until == SIM_NEVER) io_cpu_held_until = 0;
  }

  bool changed = false;
  for (unsigned c = 0; c < CLK_COUNT; ++c) changed = changed || period[c] != clock_period[c];
  if (changed) {
    if (announce) io_sync_all();
    const SimTime now = sim_now();
    for (unsigned c = 0; c < CLK_COUNT; ++c) {
      if (period[c] != clock_period[c]) {
        clock_period[c] = period[c];
        clock_epoch[c] = now;
      }
    }
    io_cpu_clock(clock_period[CLK_MCLK]);
    if (announce) io_clocks_changed();
  }

  seen_ofifg_ofie = ofifg_ofie();
  SimTime next = SIM_NEVER;
  for (const Oscillator* o : {&lfxt1, &xt2}) {
    if (o->on && !o->stable && o->ready_at < next) next = o->ready_at;
  }
  if (next == SIM_NEVER) {
    sched_cancel(EV_CLOCK);
  } else {
    sched_post(EV_CLOCK, next);
  }
}

void bcs_event() { update(true); }

// Firmware wrote an SFR: OFIFG comes back at once while a fault lasts. Only
// OFIFG and OFIE matter here.
void sfr_changed() {
  if (ofifg_ofie() == seen_ofifg_ofie) return;
  if ((memory[SFR_IFG1] & SFR_OFIFG) == 0 && fault_cannot_end() && ++futile_clears >= FUTILE_CLEARS) {
    warn_missing_crystals();
  }
  update(true);
}

void bcs_sleep_changed() { update(true); }

uint16_t bcs_read(uint16_t addr, bool) { return memory[addr]; }

void bcs_write(uint16_t addr, bool, uint16_t value) {
  memory[addr] = static_cast<uint8_t>(value);
  if (addr == REG_BCSCTL2 && (value & DCOR) != 0) {
    io_warn_once(&dco3_hz,
                 "DCOR: the external DCO resistor is not simulated; the DCO keeps the internal one's figures\n");
  }
  update(true);
}

void osc_fault_taken(unsigned) {
  memory[SFR_IE1] &= static_cast<uint8_t>(~SFR_OFIE);
  update_line();
}

// PUC: DCO=3 and RSEL=4 (about 750 kHz), XT2 off, MCLK and SMCLK from the
// DCO undivided, ACLK LFXT1 undivided; OFIFG set. A running LFXT1 keeps
// running through a PUC; power-on starts it afresh.
void bcs_reset(int kind) {
  memory[REG_DCOCTL] = 0x60;
  memory[REG_BCSCTL1] = XT2OFF | 0x04;
  memory[REG_BCSCTL2] = 0x00;
  if (kind == RESET_POR) {
    lfxt1 = Oscillator{false, false, false, SIM_NEVER};
    xt2 = Oscillator{false, false, false, SIM_NEVER};
    for (uint64_t& p : clock_period) p = 0;
  }
  if (mclk_stopped && io_cpu_held_until == SIM_NEVER) io_cpu_held_until = 0;
  mclk_stopped = false;
  futile_clears = 0;
  sfr_set_flag(SFR_IFG1, SFR_OFIFG);
  update(false);
}

constexpr IoHandler bcs_io = {"basic clock", IO_8, bcs_read, bcs_write};
constexpr Peripheral bcs_peripheral = {"basic clock", bcs_reset, nullptr, nullptr, bcs_sleep_changed};

// The F11x and F12x have no XT2: SELM 2 and SELS then take LFXT1.
bool device_has_xt2(const Device& d) {
  return std::strncmp(d.name, "msp430f11", 9) != 0 && std::strncmp(d.name, "msp430f12", 9) != 0;
}

}  // namespace

uint32_t bcs_dco_hz(unsigned rsel, unsigned dco, unsigned mod) {
  rsel &= 7;
  dco &= 7;
  mod &= 31;
  const double f0 = dco3_hz[rsel] * dco_step[dco];
  if (dco == 7 || mod == 0) return static_cast<uint32_t>(f0 + 0.5);
  // MOD of 32 clocks run at DCO+1: the mean period decides the frequency.
  const double f1 = dco3_hz[rsel] * dco_step[dco + 1];
  const double period = ((32.0 - mod) / f0 + mod / f1) / 32.0;
  return static_cast<uint32_t>(1.0 / period + 0.5);
}

void bcs_note_aclk_use(const char* user, const char* verb) {
  static const char key = 0;
  if (bcs_lfxt1_hz != 0) return;
  io_warn_once(&key, "%s %s ACLK, but LFXT1 has no crystal (--lfxt1 HZ fits one): ACLK stands still\n", user,
               verb);
}

void bcs_attach(const Device& d) {
  has_xt2 = device_has_xt2(d);
  nmi_vector = d.vector[IS_NMI];
  io_attach(&bcs_peripheral);
  io_map(REG_DCOCTL, REG_BCSCTL2, &bcs_io);
  sched_handler(EV_CLOCK, bcs_event);
  if (nmi_vector >= 0) irq_on_accept(static_cast<unsigned>(nmi_vector), osc_fault_taken);
  sfr_on_change(sfr_changed);
}
