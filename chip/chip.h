// Selecting a device (-m): its peripherals attached, its memory map known to
// the bus, the chip reset from power-on.
#pragma once
#include "chip/device.h"

// 0 on success; 1 for an unknown name (the message and the list of names are
// printed).
int chip_select(const char* name);
// Prints the names of the devices, one per line.
void chip_list_devices();
