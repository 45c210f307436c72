// The digital ports P1..Pn of the selected device (Device::ports): PxIN,
// PxOUT, PxDIR and PxSEL, and on P1 and P2 the edge interrupts through
// PxIES, PxIE and PxIFG. The pins themselves (levels, the functions that
// drive them, the host's drive) are offered through chip/pins.h.
#pragma once
#include "chip/device.h"

// Attach before the modules that listen to pins: it forgets every listener.
void port_attach(const Device& d);
