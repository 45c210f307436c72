// Peripherals that a device has but that are not simulated (ADC10, DAC12,
// DMA, I2C, SVS): their registers keep what firmware writes and read it
// back, and the first access to each prints one diagnostic naming it.
#pragma once
#include "chip/device.h"

// Maps the registers of every peripheral that d has and does not simulate.
void unsim_attach(const Device& d);
