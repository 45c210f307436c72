// The device table. Memory maps and vectors follow each device's data sheet.
#include "chip/device.h"

#include <cstring>
#include <initializer_list>

const Device* device = nullptr;

namespace {

constexpr uint32_t per_bits(std::initializer_list<PeriphId> ids) {
  uint32_t bits = 0;
  for (PeriphId p : ids) bits |= per_bit(p);
  return bits;
}

// F13x: no multiplier, one USART, Timer_B3.
constexpr uint32_t F13X = per_bits({PER_WDT, PER_BCS, PER_FLASH, PER_TIMER_A3, PER_TIMER_B, PER_PORTS,
                                    PER_USART0, PER_ADC12, PER_COMP_A});
constexpr uint32_t F14X = F13X | per_bits({PER_MPY, PER_USART1});
// F14x1: the F14x without ADC12.
constexpr uint32_t F14X1 = F14X & ~per_bit(PER_ADC12);
// F16x: the F14x with DAC12, DMA, SVS and I2C on USART0.
constexpr uint32_t F16X = F14X | per_bits({PER_DAC12, PER_DMA, PER_SVS, PER_I2C});
constexpr uint32_t F16X_SIM = F14X;
// F12x2: Timer_A3, USART0 with its flags in IFG2, ADC10.
constexpr uint32_t F12X2 = per_bits({PER_WDT, PER_BCS, PER_FLASH, PER_TIMER_A3, PER_PORTS, PER_USART0,
                                     PER_ADC10});
constexpr uint32_t F12X2_SIM = F12X2 & ~per_bit(PER_ADC10);

constexpr MemRange BSL = {0x0C00, 0x0FFF};
constexpr MemRange INFO = {0x1000, 0x10FF};

}  // namespace

// Vector numbers: the word of the vector above 0xFFE0.
//                                      NMI WDT TA0 TA1 TB0 TB1 U0R U0T U1R U1T P1  P2  ADC CA  DMA
#define V_F13X {14, 10, 6, 5, 13, 12, 9, 8, -1, -1, 4, 1, 7, 11, -1}
#define V_F14X {14, 10, 6, 5, 13, 12, 9, 8, 3, 2, 4, 1, 7, 11, -1}
#define V_F14X1 {14, 10, 6, 5, 13, 12, 9, 8, 3, 2, 4, 1, -1, 11, -1}
#define V_F16X {14, 10, 6, 5, 13, 12, 9, 8, 3, 2, 4, 1, 7, 11, 0}
#define V_F12X2 {14, 10, 9, 8, -1, -1, 7, 6, -1, -1, 2, 3, 5, -1, -1}
const Device devices[] = {
    {"msp430f133",
     {0x0200, 0x02FF}, INFO, BSL, {0xE000, 0xFFFF}, F13X, F13X, 6, 3, false, V_F13X},
    {"msp430f135",
     {0x0200, 0x03FF}, INFO, BSL, {0xC000, 0xFFFF}, F13X, F13X, 6, 3, false, V_F13X},
    {"msp430f147",
     {0x0200, 0x05FF}, INFO, BSL, {0x8000, 0xFFFF}, F14X, F14X, 6, 7, false, V_F14X},
    {"msp430f148",
     {0x0200, 0x09FF}, INFO, BSL, {0x4000, 0xFFFF}, F14X, F14X, 6, 7, false, V_F14X},
    {"msp430f149",
     {0x0200, 0x09FF}, INFO, BSL, {0x1100, 0xFFFF}, F14X, F14X, 6, 7, false, V_F14X},
    {"msp430f1471",
     {0x0200, 0x05FF}, INFO, BSL, {0x8000, 0xFFFF}, F14X1, F14X1, 6, 7, false, V_F14X1},
    {"msp430f1481",
     {0x0200, 0x09FF}, INFO, BSL, {0x4000, 0xFFFF}, F14X1, F14X1, 6, 7, false, V_F14X1},
    {"msp430f1491",
     {0x0200, 0x09FF}, INFO, BSL, {0x1100, 0xFFFF}, F14X1, F14X1, 6, 7, false, V_F14X1},
    {"msp430f167",
     {0x0200, 0x05FF}, INFO, BSL, {0x8000, 0xFFFF}, F16X, F16X_SIM, 6, 7, false, V_F16X},
    {"msp430f168",
     {0x0200, 0x09FF}, INFO, BSL, {0x4000, 0xFFFF}, F16X, F16X_SIM, 6, 7, false, V_F16X},
    {"msp430f169",
     {0x0200, 0x09FF}, INFO, BSL, {0x1100, 0xFFFF}, F16X, F16X_SIM, 6, 7, false, V_F16X},
    {"msp430f1222",
     {0x0200, 0x02FF}, INFO, BSL, {0xF000, 0xFFFF}, F12X2, F12X2_SIM, 3, 0, true, V_F12X2},
    {"msp430f1232",
     {0x0200, 0x02FF}, INFO, BSL, {0xE000, 0xFFFF}, F12X2, F12X2_SIM, 3, 0, true, V_F12X2},
    {nullptr, {1, 0}, {1, 0}, {1, 0}, {1, 0}, 0, 0, 0, 0, false, {}},
};
#undef V_F13X
#undef V_F14X
#undef V_F14X1
#undef V_F16X
#undef V_F12X2

const Device* device_find(const char* name) {
  for (const Device* d = devices; d->name != nullptr; ++d) {
    if (std::strcmp(d->name, name) == 0) return d;
  }
  return nullptr;
}
