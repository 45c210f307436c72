// The hardware multiplier of the F1xx (0x0130-0x013F): MPY, MPYS, MAC and
// MACS write the first operand and choose the operation, OP2 starts it, and
// RESLO, RESHI and SUMEXT hold the result at once (no extra cycles). The
// four first-operand addresses are one register that reads back at each.
#pragma once
#include "chip/device.h"

void mpy_attach(const Device& d);
