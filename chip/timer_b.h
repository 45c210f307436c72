// Timer_B3/B7 (Device::timer_b_blocks): TBCTL 0x0180, TBR 0x0190, TBCCTLx
// 0x0182-, TBCCRx 0x0192-, TBIV 0x011E; compare latches with CLLD and
// TBCLGRP, counter lengths (CNTL). Counting is timer.h's.
#pragma once
#include "chip/device.h"

void timer_b_attach(const Device& d);
