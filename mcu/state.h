// The simulated MSP430's shared state: the 64 KiB address space, the register
// file and the cycle count, with the names of its registers.
//
// Address space (little-endian words):
//   0x0000-0x00FF  8-bit peripheral registers
//   0x0100-0x01FF  16-bit peripheral registers
//   0x0200-0x0FFF  RAM
//   0x1000-0xFFFF  flash (128-byte segments below 0x1100, 512-byte above)
//   0xFFFE         reset vector
//
// Status register R2:
//   15       9   8   7    6    5      4      3   2   1   0
//  +--------+---+---+----+----+------+------+---+---+---+---+
//  | unused     | V |SCG1|SCG0|OSCOFF|CPUOFF|GIE| N | Z | C |
//  +--------+---+---+----+----+------+------+---+---+---+---+
#pragma once
#include <cstdint>

extern uint8_t memory[0x10000];
extern uint16_t reg[16];
// Executed CPU cycles. Kept in 64 bits so that pacing and totals stay right
// past 2^32; its low 32 bits are the chip's wrapping count.
extern uint64_t cycles;

// Register numbers.
constexpr int PC = 0;
constexpr int SP = 1;
constexpr int SR = 2;
constexpr int CG2 = 3;

// SR bits.
constexpr uint16_t SR_C = 0x0001;
constexpr uint16_t SR_Z = 0x0002;
constexpr uint16_t SR_N = 0x0004;
constexpr uint16_t SR_GIE = 0x0008;
constexpr uint16_t SR_CPUOFF = 0x0010;
constexpr uint16_t SR_OSCOFF = 0x0020;
constexpr uint16_t SR_SCG0 = 0x0040;
constexpr uint16_t SR_SCG1 = 0x0080;
constexpr uint16_t SR_V = 0x0100;

// Peripheral registers.
constexpr uint16_t IFG1 = 0x0002;
constexpr uint16_t IFG2 = 0x0003;
constexpr uint16_t U0TCTL = 0x0071;
constexpr uint16_t U0RXBUF = 0x0076;
constexpr uint16_t U0TXBUF = 0x0077;
constexpr uint16_t U1TCTL = 0x0079;
constexpr uint16_t U1RXBUF = 0x007E;
constexpr uint16_t U1TXBUF = 0x007F;
constexpr uint16_t WDTCTL = 0x0120;
constexpr uint16_t FCTL1 = 0x0128;
constexpr uint16_t FCTL2 = 0x012A;
constexpr uint16_t FCTL3 = 0x012C;
constexpr uint16_t MPY = 0x0130;
constexpr uint16_t MPYS = 0x0132;
constexpr uint16_t MAC = 0x0134;
constexpr uint16_t MACS = 0x0136;
constexpr uint16_t OP2 = 0x0138;
constexpr uint16_t RESLO = 0x013A;
constexpr uint16_t RESHI = 0x013C;

// IFG1 / IFG2 / UxTCTL bits.
constexpr uint8_t URXIFG0 = 0x40;
constexpr uint8_t UTXIFG0 = 0x80;
constexpr uint8_t URXIFG1 = 0x10;
constexpr uint8_t UTXIFG1 = 0x20;
constexpr uint8_t TXEPT = 0x01;

// Little-endian word of memory, read or written directly (no bus rules).
inline uint16_t mem_word(uint16_t addr) {
  return static_cast<uint16_t>(memory[addr] | memory[static_cast<uint16_t>(addr + 1)] << 8);
}
inline void mem_set_word(uint16_t addr, uint16_t value) {
  memory[addr] = static_cast<uint8_t>(value);
  memory[static_cast<uint16_t>(addr + 1)] = static_cast<uint8_t>(value >> 8);
}

// CPU reset (owned by the program driver): clears 0x0000-0x01FF, SR = 0,
// PC from the reset vector, prints "{PC=%04X}".
void mcu_reset();
// With a device: the chip's reset of that kind (RESET_POR or RESET_PUC), as
// io_reset calls it (owned by the program driver). A POR also clears every
// event slot (the peripherals post theirs anew) and forgets the diagnostics
// given once; simulated time goes on.
void mcu_device_reset(int kind);
// The reset a debug probe gives through the RST pin: with a device a POR,
// without one mcu_reset.
void mcu_probe_reset();
