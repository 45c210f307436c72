// The shared enable, flag and module-enable registers.
#include "chip/sfr.h"

#include "mcu/state.h"

namespace {

constexpr unsigned MAX_LISTENERS = 16;
void (*listeners[MAX_LISTENERS])();
unsigned listener_count = 0;

void sfr_changed() {
  for (unsigned k = 0; k < listener_count; ++k) listeners[k]();
}

}  // namespace

void sfr_set_flag(uint16_t addr, uint8_t bits) {
  memory[addr] |= bits;
  sfr_changed();
}

void sfr_clear_flag(uint16_t addr, uint8_t bits) {
  memory[addr] &= static_cast<uint8_t>(~bits);
  sfr_changed();
}

void sfr_on_change(void (*fn)()) {
  for (unsigned k = 0; k < listener_count; ++k) {
    if (listeners[k] == fn) return;
  }
  if (listener_count < MAX_LISTENERS) listeners[listener_count++] = fn;
}
