// Comparator_A: an ideal comparator, recomputed whenever a register is
// written or read or one of its input pins changes.
#include "chip/comp_a.h"

#include "chip/links.h"
#include "chip/pins.h"
#include "mcu/io.h"
#include "mcu/state.h"

namespace {

constexpr uint16_t CACTL1 = 0x0059;
constexpr uint16_t CACTL2 = 0x005A;
constexpr uint16_t CAPD = 0x005B;

// CACTL1
constexpr uint8_t A_IFG = 0x01;
constexpr uint8_t A_IE = 0x02;
constexpr uint8_t A_IES = 0x04;
constexpr uint8_t A_ON = 0x08;
constexpr uint8_t A_REF = 0x30;
constexpr uint8_t A_RSEL = 0x40;
constexpr uint8_t A_EX = 0x80;
// CACTL2
constexpr uint8_t A_OUT = 0x01;
constexpr uint8_t A_P2CA0 = 0x04;
constexpr uint8_t A_P2CA1 = 0x08;

constexpr unsigned CA_PORT = 2;
constexpr unsigned CA0_BIT = 3;
constexpr unsigned CA1_BIT = 4;
// CAOUT leaves on P2.2 (P2SEL and P2DIR set).
constexpr unsigned CAOUT_PORT = 2;
constexpr unsigned CAOUT_BIT = 2;

constexpr uint8_t IRQ_SOURCE = 0x10;

int vector = -1;

constexpr uint32_t reference_mv[4] = {0, COMP_A_VCC_MV / 4, COMP_A_VCC_MV / 2, COMP_A_DIODE_MV};

void update_irq() {
  const uint8_t c1 = memory[CACTL1];
  if (vector >= 0) irq_line(static_cast<unsigned>(vector), IRQ_SOURCE, (c1 & A_IFG) && (c1 & A_IE));
}

// The + and - terminals: the reference where CARSEL (with CAEX) puts it,
// else the pin that P2CAx connects (CAEX swaps the pins); an open terminal
// reads 0 V.
void evaluate() {
  const uint8_t c1 = memory[CACTL1];
  const uint8_t c2 = memory[CACTL2];
  bool out = false;
  if (c1 & A_ON) {
    const bool ex = (c1 & A_EX) != 0;
    const uint32_t ca0 = (c2 & A_P2CA0) ? pin_millivolts(CA_PORT, CA0_BIT) : 0;
    const uint32_t ca1 = (c2 & A_P2CA1) ? pin_millivolts(CA_PORT, CA1_BIT) : 0;
    uint32_t plus = ex ? ca1 : ca0;
    uint32_t minus = ex ? ca0 : ca1;
    const unsigned ref = (c1 & A_REF) >> 4;
    if (ref != 0) {
      const bool on_minus = ((c1 & A_RSEL) != 0) != ex;
      (on_minus ? minus : plus) = reference_mv[ref];
    }
    out = (plus > minus) != ex;
  }
  const bool was = (c2 & A_OUT) != 0;
  if (out == was) return;
  memory[CACTL2] = static_cast<uint8_t>(out ? (c2 | A_OUT) : (c2 & ~A_OUT));
  const bool falling_edge = (c1 & A_IES) != 0;
  if (out != falling_edge) {
    memory[CACTL1] |= A_IFG;
    update_irq();
  }
  pin_function_out(CAOUT_PORT, CAOUT_BIT, out);
  if (link_comp_a_out != nullptr) link_comp_a_out(out);
}

void pin_changed(unsigned, unsigned, bool) { evaluate(); }
void voltage_changed(unsigned, unsigned) { evaluate(); }

uint16_t comp_read(uint16_t addr, bool byte) {
  evaluate();
  if (byte) return memory[addr];
  return mem_word(addr);
}

void write_byte(uint16_t addr, uint8_t value) {
  if (addr == CACTL2) value = static_cast<uint8_t>((value & ~A_OUT) | (memory[CACTL2] & A_OUT));
  memory[addr] = value;
}

void comp_write(uint16_t addr, bool byte, uint16_t value) {
  write_byte(addr, static_cast<uint8_t>(value));
  if (!byte && addr + 1 <= CAPD) write_byte(static_cast<uint16_t>(addr + 1), static_cast<uint8_t>(value >> 8));
  update_irq();
  evaluate();
}

void comp_accept(unsigned) {
  memory[CACTL1] &= static_cast<uint8_t>(~A_IFG);
  update_irq();
}

// Comparator_A's registers reset with POR only.
void comp_reset(int kind) {
  if (kind != RESET_POR) {
    update_irq();
    return;
  }
  memory[CACTL1] = 0;
  memory[CACTL2] = 0;
  memory[CAPD] = 0;
  update_irq();
  pin_function_out(CAOUT_PORT, CAOUT_BIT, false);
  if (link_comp_a_out != nullptr) link_comp_a_out(false);
}

constexpr IoHandler comp_io = {"Comparator_A", IO_8, comp_read, comp_write};
constexpr Peripheral comp_peripheral = {"Comparator_A", comp_reset, evaluate, nullptr, nullptr};

}  // namespace

void comp_a_attach(const Device& d) {
  vector = d.vector[IS_COMP_A];
  io_map(CACTL1, CAPD, &comp_io);
  pin_on_input(CA_PORT, CA0_BIT, pin_changed);
  pin_on_input(CA_PORT, CA1_BIT, pin_changed);
  pin_on_voltage(CA_PORT, CA0_BIT, voltage_changed);
  pin_on_voltage(CA_PORT, CA1_BIT, voltage_changed);
  if (vector >= 0) irq_on_accept(static_cast<unsigned>(vector), comp_accept);
  io_attach(&comp_peripheral);
}
