// Comparator_A: CAOUT from the voltages at CA0 (P2.3) and CA1 (P2.4) and
// the internal reference (0.25 Vcc, 0.5 Vcc or the diode's 0.55 V), on
// either terminal, with CAEX's exchange; CAIFG on the edge that CAIES
// chooses. The output goes to Timer_A (CCI1B) through link_comp_a_out and
// to the pin P2.2/CAOUT.
#pragma once
#include <cstdint>

#include "chip/device.h"

void comp_a_attach(const Device& d);

constexpr uint32_t COMP_A_VCC_MV = 3000;
constexpr uint32_t COMP_A_DIODE_MV = 550;
