// Selecting a device (-m): its peripherals attached, its memory map known to
// the bus, the chip reset from power-on.
#pragma once
#include "chip/device.h"

// 0 on success; 1 for an unknown name (the message and the list of names are
// printed).
int chip_select(const char* name);
// Back to the specified chip: nothing attached, the bus as without -m.
void chip_deselect();
// Prints the names of the devices, one per line.
void chip_list_devices();
// The interrupt source(s) of vector v (0-15) on the selected device, for
// diagnostics: "Timer_A CCR0", "reset", "unused".
const char* chip_vector_source(unsigned vector);
