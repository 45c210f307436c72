// The crystals fitted to the device, as the command line gives them
// (--lfxt1, --xt2); read by the Basic Clock module.
#pragma once
#include <cstdint>

extern uint32_t bcs_lfxt1_hz;  // LFXT1: 32768 (a watch crystal) by default; 0: none fitted
extern uint32_t bcs_xt2_hz;    // XT2: 0 (none fitted) by default
