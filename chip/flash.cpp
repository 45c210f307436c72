// Writes and erases change memory at once (a read during BUSY sees the new
// contents) and BUSY ends after the operation's tFTG cycles of the timing
// generator; a change of its clock meanwhile keeps the cycles still to go,
// and a stopped clock holds the operation until it runs again. Programming
// only clears bits, as on the chip.
#include "chip/flash.h"

#include <cstring>

#include "chip/sfr.h"
#include "console/platform.h"
#include "mcu/engine.h"
#include "mcu/io.h"
#include "mcu/state.h"

namespace {

constexpr uint16_t REG_FCTL1 = 0x0128;
constexpr uint16_t REG_FCTL2 = 0x012A;
constexpr uint16_t REG_FCTL3 = 0x012C;
constexpr uint16_t FLASH_PASSWORD = 0xA500;
constexpr uint16_t FLASH_READBACK = 0x9600;

// FCTL1
constexpr uint8_t ERASE = 0x02;
constexpr uint8_t MERAS = 0x04;
constexpr uint8_t WRT = 0x40;
constexpr uint8_t BLKWRT = 0x80;
// FCTL3
constexpr uint8_t BUSY = 0x01;
constexpr uint8_t KEYV = 0x02;
constexpr uint8_t ACCVIFG = 0x04;
constexpr uint8_t WAIT = 0x08;
constexpr uint8_t LOCK = 0x10;
constexpr uint8_t EMEX = 0x20;

constexpr uint8_t SRC_ACCV = 0x04;  // NMI sources: the pin 0x01, OFIFG 0x02, ACCVIFG 0x04
constexpr uint32_t INFO_SEGMENT = 128;
constexpr uint32_t MAIN_SEGMENT = 512;

enum Op : uint8_t { OP_NONE, OP_WRITE, OP_ERASE, OP_BLOCK, OP_BLOCK_END };

MemRange info_range{1, 0}, main_range{1, 0};
int8_t nmi_vector = -1;
Op op = OP_NONE;
SimTime step_done = SIM_NEVER;  // BUSY (or, in a block, WAIT) changes then
bool holding;                   // io_cpu_held_until is ours
bool counting;                  // a step is under way at the timing generator
uint64_t step_period = 0;       // the generator's period that step_done is based on
uint64_t cycles_left = 0;       // of the step, while the generator's clock stands still

// An operation that stops early lets the CPU go.
void release_cpu() {
  if (holding) io_cpu_held_until = 0;
  holding = false;
}

uint8_t fctl1() { return memory[REG_FCTL1]; }
uint8_t fctl3() { return memory[REG_FCTL3]; }
void set_fctl(uint16_t addr, uint8_t low) { mem_set_word(addr, static_cast<uint16_t>(FLASH_READBACK | low)); }
void set_fctl3_bits(uint8_t set, uint8_t clear) {
  set_fctl(REG_FCTL3, static_cast<uint8_t>((fctl3() | set) & ~clear));
}

void update_line() {
  if (nmi_vector < 0) return;
  const bool requesting = (fctl3() & ACCVIFG) != 0 && (memory[SFR_IE1] & SFR_ACCVIE) != 0;
  irq_line(static_cast<unsigned>(nmi_vector), SRC_ACCV, requesting);
}

void access_violation(uint8_t also) {
  set_fctl3_bits(static_cast<uint8_t>(ACCVIFG | also), 0);
  update_line();
}

bool in(const MemRange& r, uint32_t a) { return r.first <= r.last && a >= r.first && a <= r.last; }

// The timing generator's period in ps; 0 when its clock is stopped.
uint64_t ftg_period() {
  const uint8_t f2 = memory[REG_FCTL2];
  const unsigned sel = f2 >> 6;
  const uint64_t src = clock_period[sel == 0 ? CLK_ACLK : sel == 1 ? CLK_MCLK : CLK_SMCLK];
  const uint64_t period = src * ((f2 & 0x3F) + 1u);
  if (period == 0) {
    io_warn_once(&main_range, "The flash timing generator's clock is stopped: the operation waits for it (FCTL2=%04X)\n",
                 mem_word(REG_FCTL2));
    return 0;
  }
  const uint64_t hz = PS_PER_S / period;
  if (hz < FLASH_FTG_MIN_HZ || hz > FLASH_FTG_MAX_HZ) {
    io_warn_once(&info_range, "The flash timing generator runs at %u Hz, outside 257-476 kHz (FCTL2=%04X)\n",
                 static_cast<unsigned>(hz), mem_word(REG_FCTL2));
  }
  return period;
}

// BUSY (and WAIT low) for that many cycles; from code in flash the CPU
// waits for the end.
void post_step() {
  if (holding) io_cpu_held_until = step_done;
  if (step_done == SIM_NEVER) {
    sched_cancel(EV_FLASH);
  } else {
    sched_post(EV_FLASH, step_done);
  }
}

void start(Op kind, uint32_t ftg_cycles) {
  op = kind;
  counting = true;
  step_period = ftg_period();
  cycles_left = ftg_cycles;
  step_done = step_period == 0 ? SIM_NEVER : sim_now() + step_period * ftg_cycles;
  set_fctl3_bits(BUSY, WAIT);
  if (kind != OP_BLOCK && (in(main_range, reg[PC]) || in(info_range, reg[PC]))) holding = true;
  post_step();
}

void finish_step() {
  step_done = SIM_NEVER;
  counting = false;
  release_cpu();  // time may start again from 0 (a power-on) with the hold passed
  sched_cancel(EV_FLASH);
  switch (op) {
    case OP_BLOCK:  // ready for the next word of the block
      set_fctl3_bits(WAIT, 0);
      return;
    case OP_ERASE:
      set_fctl(REG_FCTL1, static_cast<uint8_t>(fctl1() & ~(ERASE | MERAS)));
      break;
    default:
      break;
  }
  op = OP_NONE;
  set_fctl3_bits(WAIT, BUSY);
}

void flash_sync() {
  if (op != OP_NONE && sim_now() >= step_done) finish_step();
}

// A step in progress keeps the generator cycles still to go when its clock
// changes, stops or starts again.
void flash_clocks_changed() {
  flash_sync();
  if (!counting) return;
  const uint64_t p = ftg_period();
  if (p == step_period) return;
  const SimTime now = sim_now();
  if (step_period != 0) {
    const SimTime rest = step_done > now ? step_done - now : 0;
    cycles_left = (rest + step_period - 1) / step_period;
  }
  step_period = p;
  step_done = p == 0 ? SIM_NEVER : now + cycles_left * p;
  post_step();
}

void erase(uint32_t from, uint32_t to_excl) {
  std::memset(memory + from, 0xFF, to_excl - from);
  code_erased(from, to_excl);
}

void erase_segment(uint16_t addr) {
  const MemRange& r = in(info_range, addr) ? info_range : main_range;
  const uint32_t size = &r == &info_range ? INFO_SEGMENT : MAIN_SEGMENT;
  uint32_t first = addr & ~(size - 1);
  uint32_t last = first + size - 1;
  if (first < r.first) first = r.first;
  if (last > r.last) last = r.last;
  erase(first, last + 1);
}

// The programmed value: bits only go from 1 to 0.
bool program(uint16_t addr, bool byte, uint16_t value) {
  const uint16_t old = byte ? memory[addr] : mem_word(addr);
  if ((value & ~old & (byte ? 0xFF : 0xFFFF)) == 0) return true;
  io_warn_once(&op, "Flash write cannot turn programmed bits back to 1; they stay 0 (%04X:%04X)\n", reg[PC], addr);
  const uint16_t v = static_cast<uint16_t>(old & value);
  if (byte) {
    memory[addr] = static_cast<uint8_t>(v);
  } else {
    mem_set_word(addr, v);
  }
  code_stored(addr, byte);
  return false;
}

bool flash_write(uint16_t addr, bool byte, uint16_t value) {
  flash_sync();
  const uint8_t f1 = fctl1();
  if (op == OP_BLOCK && (fctl3() & WAIT) != 0 && (f1 & BLKWRT) != 0) {
    start(OP_BLOCK, FLASH_BLOCK_NEXT_CYCLES);
    return program(addr, byte, value);
  }
  if (op != OP_NONE) {
    // A block write not ready for more data locks the flash.
    access_violation(op == OP_BLOCK ? LOCK : 0);
    return false;
  }
  if ((f1 & (WRT | MERAS | ERASE)) == 0 || (fctl3() & LOCK) != 0) {
    err_printf("Flash write is not enabled! (%04X:%04X)\n", reg[PC], addr);
    access_violation(0);
    return false;
  }
  switch (f1 & (MERAS | ERASE)) {
    case ERASE:
      erase_segment(addr);
      start(OP_ERASE, FLASH_SEGMENT_CYCLES);
      return false;
    case MERAS:
      erase(main_range.first, main_range.last + 1u);
      start(OP_ERASE, FLASH_MASS_CYCLES);
      return false;
    case MERAS | ERASE:  // main and information memory
      erase(main_range.first, main_range.last + 1u);
      erase(info_range.first, info_range.last + 1u);
      start(OP_ERASE, FLASH_MASS_CYCLES);
      return false;
    default:
      break;
  }
  if ((f1 & BLKWRT) != 0) {
    if (in(main_range, reg[PC]) || in(info_range, reg[PC])) {
      io_warn_once(&nmi_vector, "A flash block write runs from RAM only; from flash it is an access violation (%04X)\n",
                   reg[PC]);
      access_violation(LOCK);
      return false;
    }
    start(OP_BLOCK, FLASH_BLOCK_FIRST_CYCLES);
  } else {
    start(OP_WRITE, FLASH_WORD_CYCLES);
  }
  return program(addr, byte, value);
}

uint16_t flash_read(uint16_t addr, bool byte) {
  flash_sync();
  return byte ? memory[addr] : mem_word(addr);
}

void flash_write_reg(uint16_t addr, bool byte, uint16_t value) {
  // A byte write can never carry the password.
  if (byte || (addr & 1) != 0 || (value & 0xFF00) != FLASH_PASSWORD) {
    err_printf("Flash key violation! (%04X)\n", reg[PC]);
    set_fctl3_bits(KEYV, 0);
    if (io_reset != nullptr) io_reset(RESET_PUC);
    return;
  }
  flash_sync();
  const uint8_t low = static_cast<uint8_t>(value);
  switch (addr) {
    case REG_FCTL1:
      if (op == OP_BLOCK && (fctl3() & WAIT) != 0) {
        set_fctl(REG_FCTL1, low & (ERASE | MERAS | WRT | BLKWRT));
        if ((low & BLKWRT) == 0) start(OP_BLOCK_END, FLASH_BLOCK_END_CYCLES);
      } else if (op != OP_NONE) {
        access_violation(0);
      } else {
        set_fctl(REG_FCTL1, low & (ERASE | MERAS | WRT | BLKWRT));
      }
      break;
    case REG_FCTL2:
      if (op != OP_NONE) {
        access_violation(0);
      } else {
        set_fctl(REG_FCTL2, low);
      }
      break;
    default:  // FCTL3: BUSY and WAIT are the controller's
      if ((low & EMEX) != 0 && op != OP_NONE) {
        // Emergency exit: the operation stops at once.
        op = OP_NONE;
        step_done = SIM_NEVER;
        counting = false;
        sched_cancel(EV_FLASH);
        release_cpu();
        set_fctl(REG_FCTL1, 0);
        set_fctl3_bits(WAIT, BUSY);
      }
      set_fctl(REG_FCTL3, static_cast<uint8_t>((fctl3() & (BUSY | WAIT)) | (low & (KEYV | ACCVIFG | LOCK))));
      update_line();
      break;
  }
}

void flash_event() { flash_sync(); }

void accv_taken(unsigned) {
  memory[SFR_IE1] &= static_cast<uint8_t>(~SFR_ACCVIE);
  update_line();
}

// FCTL1 0x9600, FCTL2 0x9642 (MCLK / 3), FCTL3 0x9618 (WAIT, LOCK); KEYV
// survives a PUC. An operation under way stops.
void flash_reset(int kind) {
  const uint8_t keyv = kind == RESET_PUC ? static_cast<uint8_t>(fctl3() & KEYV) : 0;
  op = OP_NONE;
  step_done = SIM_NEVER;
  counting = false;
  sched_cancel(EV_FLASH);
  release_cpu();
  set_fctl(REG_FCTL1, 0x00);
  set_fctl(REG_FCTL2, 0x42);
  set_fctl(REG_FCTL3, static_cast<uint8_t>(WAIT | LOCK | keyv));
  update_line();
}

constexpr IoHandler flash_io = {"flash controller", IO_16, flash_read, flash_write_reg};
constexpr Peripheral flash_peripheral = {"flash controller", flash_reset, flash_sync, flash_clocks_changed, nullptr};

}  // namespace

void flash_attach(const Device& d) {
  info_range = d.info;
  main_range = d.flash;
  nmi_vector = d.vector[IS_NMI];
  op = OP_NONE;
  holding = false;
  counting = false;
  io_attach(&flash_peripheral);
  io_map(REG_FCTL1, REG_FCTL1 + 1, &flash_io);
  io_map(REG_FCTL2, REG_FCTL2 + 1, &flash_io);
  io_map(REG_FCTL3, REG_FCTL3 + 1, &flash_io);
  sched_handler(EV_FLASH, flash_event);
  if (nmi_vector >= 0) irq_on_accept(static_cast<unsigned>(nmi_vector), accv_taken);
  sfr_on_change(update_line);
  io_flash_write = flash_write;
}
