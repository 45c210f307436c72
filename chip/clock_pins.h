// The clock signals that the F1xx puts out on port pins when PxSEL and PxDIR
// select them (MCLK on P5.4, SMCLK on P1.4 and P5.5, ACLK on P2.0 and P5.6;
// the F11x/F12x have P1.4 and P2.0 only): a square wave that follows the
// clock's period, held low while the clock stands still.
#pragma once

#include "chip/device.h"

void clock_pins_attach(const Device& d);

// Whether a selected pin shows a running clock.
bool clock_pins_run();
