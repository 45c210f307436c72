// The special function registers.
#include "chip/sfr.h"

#include "mcu/io.h"
#include "mcu/state.h"

namespace {

constexpr unsigned MAX_LISTENERS = 16;
void (*listeners[MAX_LISTENERS])();
unsigned listener_count = 0;

void notify() {
  for (unsigned k = 0; k < listener_count; ++k) listeners[k]();
}

uint16_t sfr_read(uint16_t addr, bool byte) { return byte ? memory[addr] : mem_word(addr); }

void sfr_write(uint16_t addr, bool byte, uint16_t value) {
  memory[addr] = static_cast<uint8_t>(value);
  if (!byte && addr < 0x0005) memory[addr + 1] = static_cast<uint8_t>(value >> 8);
  notify();
}

void sfr_reset(int kind) {
  if (kind == RESET_POR) {
    for (uint16_t a = SFR_IE1; a <= SFR_ME2; ++a) memory[a] = 0;
  } else {
    memory[SFR_IE1] = memory[SFR_IE2] = memory[SFR_ME1] = memory[SFR_ME2] = 0;
    memory[SFR_IFG1] &= SFR_WDTIFG;
    memory[SFR_IFG2] = 0;
  }
}

void sfr_nmi_taken(unsigned) {
  memory[SFR_IE1] &= static_cast<uint8_t>(~SFR_NMI_ENABLES);
  notify();
}

constexpr IoHandler sfr_handler = {"SFR", IO_8, sfr_read, sfr_write};
constexpr Peripheral sfr_peripheral = {"SFR", sfr_reset, nullptr, nullptr, nullptr};

}  // namespace

void sfr_attach(const Device&) {
  listener_count = 0;
  io_attach(&sfr_peripheral);
  io_map(SFR_IE1, SFR_ME2, &sfr_handler);
  irq_on_accept(IRQ_NMI, sfr_nmi_taken);
}

void sfr_set_flag(uint16_t reg_addr, uint8_t bits) { memory[reg_addr] |= bits; }
void sfr_clear_flag(uint16_t reg_addr, uint8_t bits) { memory[reg_addr] &= static_cast<uint8_t>(~bits); }

void sfr_on_change(void (*fn)()) {
  for (unsigned k = 0; k < listener_count; ++k) {
    if (listeners[k] == fn) return;
  }
  if (listener_count < MAX_LISTENERS) listeners[listener_count++] = fn;
}
