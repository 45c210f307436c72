// The ADC12: sample-and-hold and conversion in simulated time, the four
// conversion-sequence modes, ADC12MEMx with their flags, ADC12IV, the
// internal reference and the inputs A0-A7 (P6.0-P6.7), VeREF+, VREF-/VeREF-,
// the temperature sensor (A10) and (AVcc - AVss) / 2 (A11-A15).
//
// A result is 4095 * (Vin - VR-) / (VR+ - VR-) rounded to the nearest
// integer, 0 at or below VR-, 4095 at or above VR+. AVcc is 3.0 V; the
// temperature sensor gives 986 mV + 3.55 mV/degC * T (the F13x/F14x/F16x
// data sheets' typical figures).
#pragma once
#include <cstdint>

#include "chip/device.h"

void adc12_attach(const Device& d);

// Analog conditions outside the pins, for the host to set: the die
// temperature and the external reference pins.
extern int32_t adc12_temperature_c;  // default 25
extern uint32_t adc12_veref_mv;      // VeREF+, default 2500
extern uint32_t adc12_vref_minus_mv; // VREF-/VeREF-, default 0

// The ideal converter: the code for vin_uv between vrm_uv and vrp_uv.
uint16_t adc12_code(uint64_t vin_uv, uint64_t vrp_uv, uint64_t vrm_uv);

constexpr uint32_t ADC12_AVCC_MV = 3000;
constexpr uint64_t ADC12OSC_PS = 200000;  // 5 MHz, typical
