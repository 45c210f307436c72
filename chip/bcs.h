// The Basic Clock module (DCOCTL 0x56, BCSCTL1 0x57, BCSCTL2 0x58): the DCO
// from RSEL, DCO and MOD, LFXT1 (a watch crystal or, with XTS, an HF one)
// and XT2 as --lfxt1/--xt2 fit them (chip/bcs_settings.h), MCLK, SMCLK and
// ACLK with their sources and dividers, the oscillator fault OFIFG with its
// NMI (OFIE) and MCLK's fail-safe, and the clocks that the low-power modes
// stop. It keeps clock_period[], clock_epoch[] and the CPU's clock current.
#pragma once
#include <cstdint>

#include "chip/device.h"

void bcs_attach(const Device& d);

// The DCO's typical frequency in Hz for RSEL 0-7, DCO 0-7 and MOD 0-31
// (modulation mixes DCO and DCO+1 over 32 clocks; none at DCO 7).
uint32_t bcs_dco_hz(unsigned rsel, unsigned dco, unsigned mod);

// A peripheral (its name) starts to count or capture ACLK (verb): without a crystal on
// LFXT1 the firmware is told once that ACLK stands still.
void bcs_note_aclk_use(const char* user, const char* verb);

// Crystal start-up times (simulated), from switching on to a stable clock.
constexpr uint64_t BCS_LF_STARTUP_PS = 1000ull * 1000000000ull;  // 1000 ms
constexpr uint64_t BCS_HF_STARTUP_PS = 500ull * 1000000ull;      // 0.5 ms
