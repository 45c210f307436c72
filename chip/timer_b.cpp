// Timer_B's registers and its signal connections (F13x to F16x).
#include "chip/timer_b.h"

#include "chip/timer.h"
#include "mcu/io.h"

namespace {

constexpr TimerInput pin(uint8_t port, uint8_t bit) { return {TIN_PIN, port, bit}; }
constexpr TimerInput ACLK_IN = {TIN_ACLK, 0, 0};

constexpr TimerLayout LAYOUT = {"Timer_B", 1, true, 0x0180, 0x0182, 0x0190, 0x0192, 0x011E,
                                EV_TIMER_B, IS_TIMER_B0, IS_TIMER_B1, 0x000E};

// TBCLK (and INCLK) P4.7; TBx's capture inputs and output on P4.x, CCI6B
// is ACLK.
constexpr TimerPins PINS = {
    pin(4, 7),
    pin(4, 7),
    {pin(4, 0), pin(4, 1), pin(4, 2), pin(4, 3), pin(4, 4), pin(4, 5), pin(4, 6)},
    {pin(4, 0), pin(4, 1), pin(4, 2), pin(4, 3), pin(4, 4), pin(4, 5), ACLK_IN},
    {{{4, 0}}, {{4, 1}}, {{4, 2}}, {{4, 3}}, {{4, 4}}, {{4, 5}}, {{4, 6}}},
};

}  // namespace

void timer_b_attach(const Device& d) {
  if (d.timer_b_blocks == 0) return;
  timer_attach(LAYOUT, PINS, d.timer_b_blocks, d);
}
