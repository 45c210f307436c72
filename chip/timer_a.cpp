// Timer_A3's registers and, per device family, its signal connections.
#include "chip/timer_a.h"

#include <cstring>

#include "chip/timer.h"
#include "mcu/io.h"

namespace {

constexpr TimerInput pin(uint8_t port, uint8_t bit) { return {TIN_PIN, port, bit}; }
constexpr TimerInput ACLK_IN = {TIN_ACLK, 0, 0};
constexpr TimerInput CAOUT_IN = {TIN_COMP_A, 0, 0};

constexpr TimerLayout LAYOUT = {"Timer_A", 0, false, 0x0160, 0x0162, 0x0170, 0x0172, 0x012E,
                                EV_TIMER_A, IS_TIMER_A0, IS_TIMER_A1, 0x000A};

// F13x/F14x and F15x/F16x: TACLK P1.0, INCLK P2.1; TA0 on P1.1, P1.5, P2.7;
// TA1 on P1.2, P1.6, P2.3; TA2 on P1.3, P1.7, P2.4.
constexpr TimerPins PINS_F14X = {
    pin(1, 0),
    pin(2, 1),
    {pin(1, 1), pin(1, 2), pin(1, 3)},
    {pin(2, 2), CAOUT_IN, ACLK_IN},
    {{{1, 1}, {1, 5}, {2, 7}}, {{1, 2}, {1, 6}, {2, 3}}, {{1, 3}, {1, 7}, {2, 4}}},
};

// F12x2: the same inputs; the outputs on P1 only.
constexpr TimerPins PINS_F12X2 = {
    pin(1, 0),
    pin(2, 1),
    {pin(1, 1), pin(1, 2), pin(1, 3)},
    {pin(2, 2), CAOUT_IN, ACLK_IN},
    {{{1, 1}, {1, 5}}, {{1, 2}, {1, 6}}, {{1, 3}, {1, 7}}},
};

}  // namespace

void timer_a_attach(const Device& d) {
  const bool f12 = std::strncmp(d.name, "msp430f11", 9) == 0 || std::strncmp(d.name, "msp430f12", 9) == 0;
  timer_attach(LAYOUT, f12 ? PINS_F12X2 : PINS_F14X, 3, d);
}
