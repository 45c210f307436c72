// Timer_A3: TACTL 0x0160, TAR 0x0170, TACCTL0-2 0x0162-0x0166, TACCR0-2
// 0x0172-0x0176, TAIV 0x012E; CCR0 requests on its own vector, CCR1-2 and
// TAIFG through TAIV. Counting is timer.h's.
#pragma once
#include "chip/device.h"

void timer_a_attach(const Device& d);
