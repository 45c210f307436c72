// The ADC12's state machine: a trigger (ADC12SC or a timer output, through
// SHI) starts sampling; the sample ends after the SHT count (pulse mode) or
// with SHI's falling edge (extended mode); 13 ADC12CLK cycles later the
// result is in ADC12MEMx and the sequence mode decides what comes next.
#include "chip/adc12.h"

#include <initializer_list>

#include "chip/links.h"
#include "chip/pins.h"
#include "mcu/io.h"
#include "mcu/state.h"

int32_t adc12_temperature_c = 25;
uint32_t adc12_veref_mv = 2500;
uint32_t adc12_vref_minus_mv = 0;

namespace {

constexpr uint16_t CTL0 = 0x01A0;
constexpr uint16_t CTL1 = 0x01A2;
constexpr uint16_t IFG = 0x01A4;
constexpr uint16_t IE = 0x01A6;
constexpr uint16_t IV = 0x01A8;
constexpr uint16_t MEM0 = 0x0140;
constexpr uint16_t MCTL0 = 0x0080;

// ADC12CTL0
constexpr uint16_t C0_SC = 0x0001;
constexpr uint16_t C0_ENC = 0x0002;
constexpr uint16_t C0_TOVIE = 0x0004;
constexpr uint16_t C0_OVIE = 0x0008;
constexpr uint16_t C0_ON = 0x0010;
constexpr uint16_t C0_REFON = 0x0020;
constexpr uint16_t C0_REF2_5V = 0x0040;
constexpr uint16_t C0_MSC = 0x0080;
constexpr uint16_t C0_LOCKED = 0xFFE0;  // SHT1, SHT0, MSC, REF2_5V, REFON: only while ENC = 0
// ADC12CTL1
constexpr uint16_t C1_BUSY = 0x0001;
constexpr uint16_t C1_CONSEQ = 0x0006;
constexpr uint16_t C1_SHP = 0x0200;
constexpr uint16_t C1_ISSH = 0x0100;
constexpr uint16_t C1_LOCKED = 0xFFF8;  // all but CONSEQ and BUSY
// ADC12MCTLx
constexpr uint8_t M_EOS = 0x80;

constexpr uint8_t IRQ_SOURCE = 0x08;

// Sample-and-hold times in ADC12CLK cycles, by SHTx.
constexpr uint16_t sht_cycles[16] = {4, 8, 16, 32, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1024, 1024, 1024};
constexpr uint64_t CONVERT_CYCLES = 13;

enum Phase { IDLE, SAMPLE, SAMPLE_EXT, CONVERT, WAIT };

struct Adc {
  Phase phase = IDLE;
  bool armed = false;     // ENC has been set since the last run ended
  bool stop_req = false;  // ENC cleared: end with the sequence
  bool ov = false, tov = false;
  unsigned cur = 0;
  SimTime next = SIM_NEVER;
  uint64_t cycles_left = 0;  // while ADC12CLK stands still
  uint64_t clk = 0;          // ADC12CLK period that `next` is based on
  uint16_t code = 0;         // the held sample, converted
  bool timer_level[4] = {};  // SHI sources 1-3 (index by SHS)
  int vector = -1;
};

Adc adc;

uint16_t ctl0() { return mem_word(CTL0); }
uint16_t ctl1() { return mem_word(CTL1); }
unsigned conseq() { return (ctl1() & C1_CONSEQ) >> 1; }
unsigned shs() { return (ctl1() >> 10) & 3; }
bool pulse_mode() { return (ctl1() & C1_SHP) != 0; }

uint64_t adc_clock() {
  uint64_t p = 0;
  switch ((ctl1() >> 3) & 3) {
    case 0: p = ADC12OSC_PS; break;
    case 1: p = clock_period[CLK_ACLK]; break;
    case 2: p = clock_period[CLK_MCLK]; break;
    default: p = clock_period[CLK_SMCLK]; break;
  }
  return p * (((ctl1() >> 5) & 7) + 1);
}

void set_busy(bool busy) {
  const uint16_t v = ctl1();
  mem_set_word(CTL1, busy ? (v | C1_BUSY) : (v & ~C1_BUSY));
}

// ADC12IV and the request line from the flags and enables.
void update_iv() {
  const uint16_t c0 = ctl0();
  const uint16_t pending = mem_word(IFG) & mem_word(IE);
  uint16_t iv = 0;
  if (adc.ov && (c0 & C0_OVIE)) {
    iv = 2;
  } else if (adc.tov && (c0 & C0_TOVIE)) {
    iv = 4;
  } else if (pending != 0) {
    iv = static_cast<uint16_t>(6 + 2 * __builtin_ctz(pending));
  }
  mem_set_word(IV, iv);
  if (adc.vector >= 0) irq_line(static_cast<unsigned>(adc.vector), IRQ_SOURCE, iv != 0);
}

void post() {
  if ((adc.phase == SAMPLE || adc.phase == CONVERT) && adc.next != SIM_NEVER) {
    sched_post(EV_ADC12, adc.next);
  } else {
    sched_cancel(EV_ADC12);
  }
}

SimTime after_cycles(SimTime from, uint64_t n) {
  adc.clk = adc_clock();
  if (adc.clk == 0) {
    static const char* const names[4] = {"ADC12OSC", "ACLK", "MCLK", "SMCLK"};
    io_warn_once(&adc.clk, "ADC12: its clock (%s) is stopped; the sample or conversion waits for it (ADC12CTL1=%04X)\n",
                 names[(ctl1() >> 3) & 3], ctl1());
    adc.cycles_left = n;
    return SIM_NEVER;
  }
  return from + n * adc.clk;
}

uint32_t internal_ref_mv() {
  if (!(ctl0() & C0_REFON)) {
    io_warn_once(&adc.ov, "ADC12: a conversion uses VREF+ while REFON is clear (the internal reference is off)\n");
    return 0;
  }
  return (ctl0() & C0_REF2_5V) ? 2500 : 1500;
}

uint64_t input_uv(unsigned inch) {
  if (inch < 8) return static_cast<uint64_t>(pin_millivolts(6, inch)) * 1000;
  switch (inch) {
    case 8: return static_cast<uint64_t>(adc12_veref_mv) * 1000;
    case 9: return static_cast<uint64_t>(adc12_vref_minus_mv) * 1000;
    case 10: {
      const int64_t uv = 986000 + 3550 * static_cast<int64_t>(adc12_temperature_c);
      return uv > 0 ? static_cast<uint64_t>(uv) : 0;
    }
    default: return ADC12_AVCC_MV * 1000 / 2;
  }
}

// The sample ends: the input is held and converted.
void begin_convert(SimTime at) {
  const uint8_t mctl = memory[MCTL0 + adc.cur];
  const unsigned sref = (mctl >> 4) & 7;
  uint64_t vrp = 0;
  switch (sref) {
    case 0:
    case 4: vrp = ADC12_AVCC_MV * 1000; break;
    case 1:
    case 5: vrp = static_cast<uint64_t>(internal_ref_mv()) * 1000; break;
    default: vrp = static_cast<uint64_t>(adc12_veref_mv) * 1000; break;
  }
  const uint64_t vrm = sref >= 4 ? static_cast<uint64_t>(adc12_vref_minus_mv) * 1000 : 0;
  adc.code = adc12_code(input_uv(mctl & 0x0F), vrp, vrm);
  if (pulse_mode()) mem_set_word(CTL0, ctl0() & ~C0_SC);
  adc.phase = CONVERT;
  adc.next = after_cycles(at, CONVERT_CYCLES);
}

void start_sample(SimTime at) {
  set_busy(true);
  if (!pulse_mode()) {
    adc.phase = SAMPLE_EXT;
    return;
  }
  adc.phase = SAMPLE;
  const uint16_t c0 = ctl0();
  const unsigned sht = adc.cur < 8 ? (c0 >> 8) & 15 : (c0 >> 12) & 15;
  adc.next = after_cycles(at, sht_cycles[sht]);
}

void go_idle() {
  adc.phase = IDLE;
  adc.stop_req = false;
  adc.next = SIM_NEVER;
  set_busy(false);
}

// After a result: the next conversion at once (MSC in pulse mode), a wait
// for the next trigger, or the end of the run.
void after_result(SimTime at) {
  const bool eos = (memory[MCTL0 + adc.cur] & M_EOS) != 0;
  const bool enc = (ctl0() & C0_ENC) != 0;
  const bool on_sc = shs() == 0;
  const bool automatic = pulse_mode() && (ctl0() & C0_MSC);
  switch (conseq()) {
    case 0:
      go_idle();
      adc.armed = on_sc && enc;
      return;
    case 1:
      if (eos) {
        go_idle();
        adc.armed = on_sc && enc;
        return;
      }
      adc.cur = (adc.cur + 1) & 15;
      break;
    case 2:
      if (adc.stop_req || !enc) {
        go_idle();
        return;
      }
      break;
    default:
      if (eos) {
        adc.cur = (ctl1() >> 12) & 15;
        if (adc.stop_req || !enc) {
          go_idle();
          return;
        }
      } else {
        adc.cur = (adc.cur + 1) & 15;
      }
      break;
  }
  if (automatic) {
    start_sample(at);
  } else if (!enc) {
    go_idle();
  } else {
    adc.phase = WAIT;
    adc.next = SIM_NEVER;
  }
}

void finish_convert(SimTime at) {
  const uint16_t bit = static_cast<uint16_t>(1u << adc.cur);
  if (mem_word(IFG) & bit) adc.ov = true;
  mem_set_word(static_cast<uint16_t>(MEM0 + 2 * adc.cur), adc.code);
  mem_set_word(IFG, mem_word(IFG) | bit);
  after_result(at);
  update_iv();
}

void run_adc() {
  const SimTime now = sim_now();
  for (unsigned guard = 0; guard < 64 && adc.next <= now; ++guard) {
    const SimTime at = adc.next;
    if (adc.phase == SAMPLE) {
      begin_convert(at);
    } else if (adc.phase == CONVERT) {
      finish_convert(at);
    } else {
      break;
    }
  }
  post();
}

bool can_trigger() {
  const uint16_t c0 = ctl0();
  if (!(c0 & C0_ENC)) {
    // A timer's trigger after ENC is cleared is the normal end of a run.
    if (shs() == 0) io_warn_once(&adc.cur, "ADC12: ADC12SC was set while ENC is clear; no conversion starts\n");
    return false;
  }
  if (!(c0 & C0_ON)) {
    io_warn_once(&adc.armed, "ADC12: a conversion was triggered with ADC12ON clear; it does not run\n");
    return false;
  }
  return true;
}

void shi_rise() {
  const SimTime now = sim_now();
  if (!can_trigger()) return;
  if (adc.phase == IDLE && adc.armed) {
    adc.cur = (ctl1() >> 12) & 15;
    if (shs() != 0 && conseq() == 0) adc.armed = false;
    start_sample(now);
  } else if (adc.phase == WAIT) {
    start_sample(now);
  } else if (adc.phase != IDLE) {
    adc.tov = true;
    update_iv();
  }
  post();
}

void shi_fall() {
  if (adc.phase != SAMPLE_EXT) return;
  begin_convert(sim_now());
  post();
}

void timer_out(unsigned timer, unsigned block, bool level) {
  unsigned source = 0;
  if (timer == 0 && block == 1) {
    source = 1;
  } else if (timer == 1 && block <= 1) {
    source = 2 + block;
  } else {
    return;
  }
  run_adc();
  const bool invert = (ctl1() & C1_ISSH) != 0;
  const bool before = adc.timer_level[source] != invert;
  adc.timer_level[source] = level;
  const bool after = level != invert;
  if (shs() != source || before == after) return;
  if (after) {
    shi_rise();
  } else {
    shi_fall();
  }
}

// Said once: a setting that ENC locks keeps its value, as on the chip.
void warn_locked(const char* what) {
  io_warn_once(what, "ADC12: %s cannot change while ENC is set; the write keeps the old setting (%04X)\n", what,
               reg[PC]);
}

void write_ctl0(uint16_t value) {
  const uint16_t old = ctl0();
  if ((old & C0_ENC) && ((value ^ old) & C0_LOCKED) != 0) warn_locked("ADC12CTL0's SHTx, MSC, REF2_5V and REFON");
  if (old & C0_ENC) value = static_cast<uint16_t>((value & ~C0_LOCKED) | (old & C0_LOCKED));
  mem_set_word(CTL0, value);
  if ((old & C0_ON) && !(value & C0_ON)) {
    go_idle();
    adc.armed = false;
  }
  if (!(old & C0_ENC) && (value & C0_ENC)) {
    adc.armed = true;
    adc.stop_req = false;
  } else if ((old & C0_ENC) && !(value & C0_ENC)) {
    adc.armed = false;
    if (conseq() == 0 || adc.phase == WAIT || adc.phase == SAMPLE_EXT) {
      go_idle();
    } else if (adc.phase != IDLE) {
      adc.stop_req = true;
    }
  }
  if (shs() == 0) {
    const bool invert = (ctl1() & C1_ISSH) != 0;
    const bool was = ((old & C0_SC) != 0) != invert;
    const bool now_high = ((value & C0_SC) != 0) != invert;
    if (now_high && !was) {
      shi_rise();
    } else if (was && !now_high) {
      shi_fall();
    }
  }
  update_iv();
  post();
}

void write_word(uint16_t addr, uint16_t value) {
  switch (addr) {
    case CTL0: write_ctl0(value); return;
    case CTL1: {
      const uint16_t old = ctl1();
      if ((ctl0() & C0_ENC) && ((value ^ old) & C1_LOCKED) != 0) warn_locked("ADC12CTL1 (but CONSEQ)");
      const uint16_t keep = (ctl0() & C0_ENC) ? (C1_LOCKED | C1_BUSY) : C1_BUSY;
      mem_set_word(CTL1, static_cast<uint16_t>((value & ~keep) | (old & keep)));
      return;
    }
    case IFG:
    case IE:
      mem_set_word(addr, value);
      update_iv();
      return;
    case IV:
      // Any access to ADC12IV ends the overflow condition it shows.
      if (mem_word(IV) == 2) adc.ov = false;
      if (mem_word(IV) == 4) adc.tov = false;
      update_iv();
      return;
    default: mem_set_word(addr, value); return;  // ADC12MEMx
  }
}

uint16_t adc_read16(uint16_t addr, bool byte) {
  run_adc();
  const uint16_t even = static_cast<uint16_t>(addr & ~1u);
  const uint16_t value = mem_word(even);
  if (even == IV) {
    if (value == 2) adc.ov = false;
    if (value == 4) adc.tov = false;
    update_iv();
  } else if (even >= MEM0 && even < MEM0 + 32) {
    const unsigned k = (even - MEM0) / 2u;
    // A single conversion read before its end: the old result, as on the
    // chip, and most likely a missing wait for ADC12IFGx or BUSY.
    if (conseq() == 0 && k == adc.cur && (adc.phase == SAMPLE || adc.phase == SAMPLE_EXT || adc.phase == CONVERT)) {
      io_warn_once(&adc.code, "ADC12: ADC12MEM%u read before its conversion ends; it holds the previous result (%04X)\n",
                   k, reg[PC]);
    }
    const uint16_t bit = static_cast<uint16_t>(1u << k);
    if (mem_word(IFG) & bit) {
      mem_set_word(IFG, mem_word(IFG) & ~bit);
      update_iv();
    }
  }
  return byte ? static_cast<uint8_t>(addr & 1 ? value >> 8 : value) : value;
}

void adc_write16(uint16_t addr, bool byte, uint16_t value) {
  run_adc();
  const uint16_t even = static_cast<uint16_t>(addr & ~1u);
  if (byte) {
    const uint16_t old = mem_word(even);
    value = (addr & 1) ? static_cast<uint16_t>((old & 0x00FF) | (value & 0xFF) << 8)
                       : static_cast<uint16_t>((old & 0xFF00) | (value & 0xFF));
  }
  write_word(even, value);
}

uint16_t adc_read8(uint16_t addr, bool byte) {
  if (byte) return memory[addr];
  return mem_word(addr);
}

void adc_write8(uint16_t addr, bool byte, uint16_t value) {
  if (ctl0() & C0_ENC) {  // ADC12MCTLx are locked while ENC = 1
    if (memory[addr] != static_cast<uint8_t>(value)) warn_locked("ADC12MCTLx");
    return;
  }
  memory[addr] = static_cast<uint8_t>(value);
  if (!byte && addr + 1 < MCTL0 + 16) memory[addr + 1] = static_cast<uint8_t>(value >> 8);
}

// The ADC12's registers reset with POR only: a PUC leaves the converter
// and its flags as they are (the core has dropped the request lines).
void adc_reset(int kind) {
  if (kind != RESET_POR) {
    update_iv();
    post();
    return;
  }
  for (uint16_t a : {CTL0, CTL1, IFG, IE, IV}) mem_set_word(a, 0);
  for (unsigned k = 0; k < 16; ++k) memory[MCTL0 + k] = 0;
  const int vector = adc.vector;
  bool levels[4];
  for (unsigned k = 0; k < 4; ++k) levels[k] = adc.timer_level[k];
  adc = Adc{};
  adc.vector = vector;
  for (unsigned k = 0; k < 4; ++k) adc.timer_level[k] = levels[k];
  update_iv();
  post();
}

// A clock change or stop in the middle of a sample or conversion keeps the
// cycles still to go.
void adc_clocks_changed() {
  run_adc();
  if (adc.phase != SAMPLE && adc.phase != CONVERT) return;
  const SimTime now = sim_now();
  const uint64_t p = adc_clock();
  if (p == adc.clk) return;
  if (adc.next != SIM_NEVER && adc.clk != 0) {
    const SimTime rest = adc.next > now ? adc.next - now : 0;
    adc.cycles_left = (rest + adc.clk - 1) / adc.clk;
  }
  adc.clk = p;
  adc.next = p == 0 ? SIM_NEVER : now + adc.cycles_left * p;
  post();
}

constexpr IoHandler adc_io16 = {"ADC12", IO_16, adc_read16, adc_write16};
constexpr IoHandler adc_io8 = {"ADC12", IO_8, adc_read8, adc_write8};
constexpr Peripheral adc_peripheral = {"ADC12", adc_reset, run_adc, adc_clocks_changed, nullptr};

}  // namespace

uint16_t adc12_code(uint64_t vin_uv, uint64_t vrp_uv, uint64_t vrm_uv) {
  if (vrp_uv <= vrm_uv || vin_uv >= vrp_uv) return vrp_uv <= vrm_uv && vin_uv <= vrm_uv ? 0 : 4095;
  if (vin_uv <= vrm_uv) return 0;
  const uint64_t range = vrp_uv - vrm_uv;
  return static_cast<uint16_t>((4095 * (vin_uv - vrm_uv) * 2 + range) / (2 * range));
}

void adc12_attach(const Device& d) {
  adc = Adc{};
  adc.vector = d.vector[IS_ADC];
  io_map(MEM0, MEM0 + 31, &adc_io16);
  io_map(CTL0, IV + 1, &adc_io16);
  io_map(MCTL0, MCTL0 + 15, &adc_io8);
  sched_handler(EV_ADC12, run_adc);
  link_timer_out = timer_out;
  io_attach(&adc_peripheral);
}
