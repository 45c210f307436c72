// The counting core that Timer_A and Timer_B share: the counter with its
// modes and input divider, the capture/compare blocks, their output units and
// interrupt flags. It counts lazily: a register access or an event brings the
// counter up to sim_now(), and only the next moment that matters (a flag that
// raises a request, an output that changes, a capture that must be sampled)
// is posted as an event. timer_a.cpp and timer_b.cpp give it their register
// layout and the pins of the selected device.
#pragma once
#include <cstdint>

#include "chip/device.h"

constexpr unsigned TIMER_BLOCKS_MAX = 7;
constexpr unsigned TIMER_OUT_PINS = 3;

// Where a capture input or an external clock comes from.
enum TimerInputKind : uint8_t { TIN_NONE, TIN_PIN, TIN_ACLK, TIN_COMP_A };
struct TimerInput {
  uint8_t kind;  // TimerInputKind
  uint8_t port;  // 1-6 for TIN_PIN
  uint8_t bit;
};
struct TimerPin {
  uint8_t port;  // 0: none
  uint8_t bit;
};

// The data sheet's signal connections of one timer.
struct TimerPins {
  TimerInput clk;    // TASSEL/TBSSEL 0 (TACLK, TBCLK)
  TimerInput inclk;  // TASSEL/TBSSEL 3
  TimerInput cci_a[TIMER_BLOCKS_MAX];
  TimerInput cci_b[TIMER_BLOCKS_MAX];
  TimerPin out[TIMER_BLOCKS_MAX][TIMER_OUT_PINS];
};

// A timer's registers and where its requests and events go.
struct TimerLayout {
  const char* name;  // for diagnostics: "Timer_A"
  unsigned index;    // 0 Timer_A, 1 Timer_B (as link_timer_out numbers them)
  bool is_b;         // compare latches, counter length, no SCCI
  uint16_t ctl, cctl0, r, ccr0, iv;
  unsigned slot;          // EV_TIMER_A / EV_TIMER_B
  IrqSource irq0, irq1;   // CCR0; CCR1..n and the overflow flag
  uint16_t iv_overflow;   // TAIV/TBIV value of TAIFG/TBIFG
};

// Registers the timer for the device: its registers, event handler, request
// lines, pin inputs; blocks is 3 or 7.
void timer_attach(const TimerLayout& layout, const TimerPins& pins, unsigned blocks, const Device& d);

// Whether counting still moves an output unit that shows on a pin: the
// pins go on changing while the CPU sleeps for good.
bool timer_outputs_run();

// Register bits.
constexpr uint16_t TCTL_IFG = 0x0001, TCTL_IE = 0x0002, TCTL_CLR = 0x0004;
constexpr uint16_t TCCTL_CCIFG = 0x0001, TCCTL_COV = 0x0002, TCCTL_OUT = 0x0004, TCCTL_CCI = 0x0008,
                   TCCTL_CCIE = 0x0010, TCCTL_CAP = 0x0100, TCCTL_SCCI = 0x0400, TCCTL_SCS = 0x0800;
