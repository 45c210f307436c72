// The memory bus: access rules, diagnostics, the flash gate and erase, and the
// stack. Diagnostics carry the current PC.
#include <cstring>

#include "console/platform.h"
#include "mcu/engine.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/periph.h"

// FCTL1 and FCTL3 bits read by the flash gate.
constexpr uint8_t FCTL1_WRT = 0x40;
constexpr uint8_t FCTL1_MERAS = 0x04;
constexpr uint8_t FCTL1_ERASE = 0x02;
constexpr uint8_t FCTL3_LOCK = 0x10;

constexpr uint16_t FLASH_START = 0x1000;
constexpr uint16_t MAIN_FLASH_START = 0x1100;  // 512-byte segments from here

static void erase(uint32_t from, uint32_t to_excl) {
  std::memset(memory + from, 0xFF, to_excl - from);
  code_erased(from, to_excl);
}

// Returns true when the write is to be stored as in RAM; otherwise it was
// refused or turned into an erase.
static bool flash_gate(uint16_t addr) {
  const uint8_t f1 = memory[FCTL1];
  const uint8_t f3 = memory[FCTL3];
  if ((f1 & (FCTL1_WRT | FCTL1_MERAS | FCTL1_ERASE)) == 0 || (f3 & FCTL3_LOCK) != 0) {
    err_printf("Flash write is not enabled! (%04X:%04X)\n", reg[PC], addr);
    return false;
  }
  switch (f1 & (FCTL1_MERAS | FCTL1_ERASE)) {
    case 0:
      return true;
    case FCTL1_ERASE: {
      const uint32_t size = addr < MAIN_FLASH_START ? 128 : 512;
      const uint32_t start = addr & ~(size - 1);
      erase(start, start + size);
      return false;
    }
    case FCTL1_MERAS:
      erase(FLASH_START, 0x10000);
      return false;
    default:  // ERASE and MERAS: main flash only, the information segments stay
      erase(MAIN_FLASH_START, 0x10000);
      return false;
  }
}

// ---- device mode: the selected device's memory map ----------------------------

// A register access through its handler; the run loop looks again after a
// write, or after a read that changed a request or an event.
static uint16_t device_read_io(uint16_t addr, bool byte) {
  const IoHandler* h = io_handler(addr);
  if (h == nullptr) {
    err_printf("No peripheral register at this address! (%04X:%04X)\n", reg[PC], addr);
    return byte ? memory[addr] : mem_word(addr);
  }
  if (h->width == IO_8 && !byte) {
    err_printf("16-bit read access to 8-bit register! (%04X:%04X)\n", reg[PC], addr);
  } else if (h->width == IO_16 && byte) {
    err_printf("8-bit read access to 16-bit register! (%04X:%04X)\n", reg[PC], addr);
  }
  const uint16_t pending = irq_pending;
  const uint32_t serial = sched_serial;
  const uint16_t v = h->read(addr, byte);
  if (irq_pending != pending || sched_serial != serial || io_end_request != 0) cpu_disrupted |= DISRUPT_IO;
  return v;
}

static uint16_t device_read(uint16_t addr, bool byte) {
  switch (io_page_kind[addr >> 8]) {
    case PAGE_PERIPH: return device_read_io(addr, byte);
    case PAGE_VACANT: err_printf("Read access to vacant memory! (%04X:%04X)\n", reg[PC], addr); break;
    default: break;
  }
  return byte ? memory[addr] : mem_word(addr);
}

// Returns true when the value is to be stored as into RAM.
static bool device_write(uint16_t addr, bool byte, uint16_t value) {
  switch (io_page_kind[addr >> 8]) {
    case PAGE_PERIPH: {
      cpu_disrupted |= DISRUPT_IO;
      const IoHandler* h = io_handler(addr);
      if (h == nullptr) {
        err_printf("No peripheral register at this address! (%04X:%04X)\n", reg[PC], addr);
        return true;
      }
      if (h->width == IO_8 && !byte) {
        err_printf("16-bit write access to 8-bit register! (%04X:%04X)\n", reg[PC], addr);
      } else if (h->width == IO_16 && byte) {
        err_printf("8-bit write access to 16-bit register! (%04X:%04X)\n", reg[PC], addr);
      }
      h->write(addr, byte, value);
      return false;  // the handler keeps memory[]
    }
    case PAGE_RAM: return true;
    case PAGE_INFO:
    case PAGE_FLASH:
      if (io_flash_write != nullptr) {
        cpu_disrupted |= DISRUPT_IO;  // the controller may hold the CPU
        return io_flash_write(addr, byte, value);
      }
      return flash_gate(addr);
    case PAGE_BOOT:
      err_printf("Write access to boot memory! (%04X:%04X)\n", reg[PC], addr);
      return false;
    default:
      err_printf("Write access to vacant memory! (%04X:%04X)\n", reg[PC], addr);
      return false;
  }
}

// ---- watchpoints (looked at only while a debugger has set some) ----
// The first access of a run to a watched byte is the hit; the engine ends
// its block after the instruction.
[[gnu::noinline]] static void watch_check(uint16_t addr, int byte, uint8_t kind) {
  const uint16_t other = static_cast<uint16_t>(addr + 1);
  const bool low = (watch_map[addr] & kind) != 0;
  if (kind == 0 || watch_hit.kind != 0 || (!low && (byte || (watch_map[other] & kind) == 0))) return;
  watch_hit = WatchHit{kind, low ? addr : other};
  cpu_disrupted |= DISRUPT_WATCH;
  cpu_run_end();
}

uint16_t mem_read(uint16_t addr, int byte) { return mem_access(addr, byte, WATCH_READ); }

uint16_t mem_access(uint16_t addr, int byte, uint8_t watch) {
  if (!byte && (addr & 1) != 0) {
    err_printf("Unaligned 16-bit read access! (%04X:%04X)\n", reg[PC], addr);
    addr &= 0xFFFE;
  }
  if (watch_count != 0) [[unlikely]] watch_check(addr, byte, watch);
  if (io_active) [[unlikely]] return device_read(addr, byte != 0);
  if (addr <= 0x00FF) {
    if (!byte) err_printf("16-bit read access to 8-bit register! (%04X:%04X)\n", reg[PC], addr);
    periph_read8(addr);
  } else if (addr <= 0x01FF && byte) {
    err_printf("8-bit read access to 16-bit register! (%04X:%04X)\n", reg[PC], addr);
  }
  return byte ? memory[addr] : mem_word(addr);
}

void mem_write(uint16_t addr, int byte, uint16_t value) {
  if (!byte && (addr & 1) != 0) {
    err_printf("Unaligned 16-bit write access! (%04X:%04X)\n", reg[PC], addr);
    addr &= 0xFFFE;
  }
  if (watch_count != 0) [[unlikely]] watch_check(addr, byte, WATCH_WRITE);
  if (io_active) [[unlikely]] {
    if (!device_write(addr, byte != 0, value)) return;
  } else if (addr <= 0x00FF) {
    if (!byte) err_printf("16-bit write access to 8-bit register! (%04X:%04X)\n", reg[PC], addr);
    periph_write8(addr, value);
  } else if (addr <= 0x01FF) {
    if (byte) err_printf("8-bit write access to 16-bit register! (%04X:%04X)\n", reg[PC], addr);
    if (!periph_write16(addr, &value)) return;
  } else if (addr >= FLASH_START && !flash_gate(addr)) {
    return;
  }
  if (byte) {
    memory[addr] = static_cast<uint8_t>(value);
  } else {
    mem_set_word(addr, value);
  }
  code_stored(addr, byte != 0);
}

static void align_sp() {
  if ((reg[SP] & 1) != 0) {
    err_printf("SP is not aligned! (%04X)\n", reg[PC]);
    reg[SP] &= 0xFFFE;
  }
}

void push_word(uint16_t value) {
  align_sp();
  reg[SP] = static_cast<uint16_t>(reg[SP] - 2);
  mem_write(reg[SP], 0, value);
}

uint16_t pop_word() {
  align_sp();
  const uint16_t value = mem_read(reg[SP], 0);
  reg[SP] = static_cast<uint16_t>(reg[SP] + 2);
  return value;
}
