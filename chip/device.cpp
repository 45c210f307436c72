// The device table. Memory maps and vectors follow each device's data sheet.
#include "chip/device.h"

#include <cstring>

const Device* device = nullptr;

namespace {

constexpr uint32_t F14X = per_bit(PER_WDT) | per_bit(PER_BCS) | per_bit(PER_FLASH) | per_bit(PER_MPY) |
                          per_bit(PER_TIMER_A3) | per_bit(PER_TIMER_B) | per_bit(PER_PORTS) |
                          per_bit(PER_USART0) | per_bit(PER_USART1) | per_bit(PER_ADC12) |
                          per_bit(PER_COMP_A);

}  // namespace

// Vector numbers: the word of the vector above 0xFFE0.
//                                      NMI WDT TA0 TA1 TB0 TB1 U0R U0T U1R U1T P1  P2  ADC CA  DMA
const Device devices[] = {
    {"msp430f149", {0x0200, 0x09FF}, {0x1000, 0x10FF}, {0x0C00, 0x0FFF}, {0x1100, 0xFFFF}, F14X, F14X, 6, 7,
     false, {14, 10, 6, 5, 13, 12, 9, 8, 3, 2, 4, 1, 7, 11, -1}},
    {nullptr, {1, 0}, {1, 0}, {1, 0}, {1, 0}, 0, 0, 0, 0, false, {}},
};

const Device* device_find(const char* name) {
  for (const Device* d = devices; d->name != nullptr; ++d) {
    if (std::strcmp(d->name, name) == 0) return d;
  }
  return nullptr;
}
