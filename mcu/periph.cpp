// Serial buffers, watchdog and flash-controller passwords, and the multiplier.
#include "mcu/periph.h"

#include "console/platform.h"
#include "console/terminal.h"
#include "mcu/engine.h"
#include "mcu/mcu.h"

uint8_t mpy_mode;

constexpr uint16_t WDT_PASSWORD = 0x5A00;
constexpr uint16_t WDT_READBACK = 0x6900;
constexpr uint16_t FLASH_PASSWORD = 0xA500;
constexpr uint16_t FLASH_READBACK = 0x9600;

// The register holding the first operand of each multiplier mode.
constexpr uint16_t mpy_operand_reg[4] = {MPY, MPYS, MAC, MACS};

void periph_read8(uint16_t addr) {
  if (addr == U0RXBUF) {
    memory[IFG1] &= static_cast<uint8_t>(~URXIFG0);
  } else if (addr == U1RXBUF) {
    memory[IFG2] &= static_cast<uint8_t>(~URXIFG1);
  }
}

void periph_write8(uint16_t addr, uint16_t value) {
  if (addr == U0TXBUF) {
    term_putc(value & 0xFF);
    memory[IFG1] |= UTXIFG0;
  } else if (addr == U1TXBUF) {
    memory[IFG2] |= UTXIFG1 | URXIFG1;
  }
}

// All four modes multiply unsigned; the accumulating ones add to RESHI:RESLO
// modulo 2^32.
static void mpy_start(uint16_t op2) {
  const uint32_t first = mem_read(mpy_operand_reg[mpy_mode & 3], 0);
  uint32_t result = first * op2;
  if (mpy_mode >= 2) {
    result += static_cast<uint32_t>(mem_read(RESHI, 0)) << 16 | mem_read(RESLO, 0);
  }
  mem_write(RESLO, 0, static_cast<uint16_t>(result));
  mem_write(RESHI, 0, static_cast<uint16_t>(result >> 16));
}

bool periph_write16(uint16_t addr, uint16_t* value) {
  switch (addr) {
    case WDTCTL:
      if ((*value & 0xFF00) != WDT_PASSWORD) {
        err_printf("WDT key violation! (%04X)\n", reg[PC]);
        mcu_reset();
        cpu_disrupted |= DISRUPT_RESET;
        return false;
      }
      *value = static_cast<uint16_t>(WDT_READBACK | (*value & 0x00FF));
      return true;
    case FCTL1:
    case FCTL2:
    case FCTL3:
      if ((*value & 0xFF00) != FLASH_PASSWORD) {
        err_printf("Flash key violation! (%04X)\n", reg[PC]);
        mcu_reset();
        cpu_disrupted |= DISRUPT_RESET;
        return false;
      }
      *value = static_cast<uint16_t>(FLASH_READBACK | (*value & 0x00FF));
      return true;
    case MPY: mpy_mode = 0; return true;
    case MPYS: mpy_mode = 1; return true;
    case MAC: mpy_mode = 2; return true;
    case MACS: mpy_mode = 3; return true;
    case OP2: mpy_start(*value); return true;
    default: return true;
  }
}
