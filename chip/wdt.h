// The watchdog timer (WDTCTL at 0x0120, password 0x5A, reads 0x69xx): the
// watchdog mode whose time-out is a PUC, the interval-timer mode with WDTIFG
// and WDTIE (IFG1/IE1 bit 0), the intervals /32768, /8192, /512 and /64 of
// SMCLK or ACLK, and the RST/NMI pin: its reset function, or the NMI with
// NMIIFG/NMIIE (IFG1/IE1 bit 4) on the edge that WDTNMIES selects.
#pragma once
#include "chip/device.h"

void wdt_attach(const Device& d);

// The host drives the RST/NMI pin (high when nobody drives it). In the reset
// function a low level holds the CPU and the watchdog, and the rising edge
// is a power-on reset (io_reset(RESET_POR)).
void wdt_rst_pin(bool level);
