// The multiplier's four operations and SUMEXT as the family's guide gives
// them: MPY 0, MPYS the sign of the product, MAC the carry out of the 32-bit
// sum, MACS the sign of the exact sum (so it still has the right sign when
// the accumulator overflows or underflows).
#include "chip/mpy.h"

#include "mcu/io.h"
#include "mcu/state.h"

namespace {

constexpr uint16_t REG_MPY = 0x0130;  // MPYS 0x132, MAC 0x134, MACS 0x136
constexpr uint16_t REG_OP2 = 0x0138;
constexpr uint16_t REG_RESLO = 0x013A;
constexpr uint16_t REG_RESHI = 0x013C;
constexpr uint16_t REG_SUMEXT = 0x013E;

enum MpyMode : uint8_t { MODE_MPY, MODE_MPYS, MODE_MAC, MODE_MACS };
MpyMode mode = MODE_MPY;

void store_op1(uint16_t value) {
  for (uint16_t a = REG_MPY; a < REG_OP2; a = static_cast<uint16_t>(a + 2)) mem_set_word(a, value);
}

void multiply(uint16_t op2) {
  const uint16_t op1 = mem_word(REG_MPY);
  const uint32_t acc = static_cast<uint32_t>(mem_word(REG_RESHI)) << 16 | mem_word(REG_RESLO);
  const int64_t sproduct = static_cast<int64_t>(static_cast<int16_t>(op1)) * static_cast<int16_t>(op2);
  const uint64_t uproduct = static_cast<uint64_t>(op1) * op2;
  uint32_t result = 0;
  uint16_t sumext = 0;
  switch (mode) {
    case MODE_MPY:
      result = static_cast<uint32_t>(uproduct);
      break;
    case MODE_MPYS:
      result = static_cast<uint32_t>(sproduct);
      sumext = sproduct < 0 ? 0xFFFF : 0;
      break;
    case MODE_MAC: {
      const uint64_t sum = acc + uproduct;
      result = static_cast<uint32_t>(sum);
      sumext = static_cast<uint16_t>(sum >> 32);
      break;
    }
    case MODE_MACS: {
      const int64_t sum = static_cast<int64_t>(static_cast<int32_t>(acc)) + sproduct;
      result = static_cast<uint32_t>(sum);
      sumext = sum < 0 ? 0xFFFF : 0;
      break;
    }
  }
  mem_set_word(REG_RESLO, static_cast<uint16_t>(result));
  mem_set_word(REG_RESHI, static_cast<uint16_t>(result >> 16));
  mem_set_word(REG_SUMEXT, sumext);
}

uint16_t mpy_read(uint16_t addr, bool byte) { return byte ? memory[addr] : mem_word(addr); }

// A byte written to an operand's low byte is an 8-bit operand: the upper
// byte becomes 0. A byte into an upper half only changes that byte.
void mpy_write(uint16_t addr, bool byte, uint16_t value) {
  const uint16_t even = static_cast<uint16_t>(addr & ~1u);
  if (even == REG_SUMEXT) return;  // read-only
  if (byte && (addr & 1) != 0) {
    if (even < REG_OP2) {
      store_op1(static_cast<uint16_t>((mem_word(even) & 0x00FF) | (value & 0xFF) << 8));
    } else {
      memory[addr] = static_cast<uint8_t>(value);
    }
    return;
  }
  if (byte) value &= 0x00FF;
  if (even < REG_OP2) {
    mode = static_cast<MpyMode>((even - REG_MPY) / 2);
    store_op1(value);
  } else if (even == REG_OP2) {
    mem_set_word(REG_OP2, value);
    multiply(value);
  } else {
    mem_set_word(even, value);
  }
}

// Both widths are the chip's own: byte writes give 8-bit operands.
constexpr IoHandler mpy_io = {"multiplier", IO_8 | IO_16, mpy_read, mpy_write};

// The registers keep their contents through a PUC; power-on clears them.
void mpy_reset(int kind) {
  if (kind != RESET_POR) return;
  for (uint16_t a = REG_MPY; a <= REG_SUMEXT + 1; ++a) memory[a] = 0;
  mode = MODE_MPY;
}

constexpr Peripheral mpy_peripheral = {"multiplier", mpy_reset, nullptr, nullptr, nullptr};

}  // namespace

void mpy_attach(const Device&) {
  io_attach(&mpy_peripheral);
  io_map(REG_MPY, REG_SUMEXT + 1, &mpy_io);
}
