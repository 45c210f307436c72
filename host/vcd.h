// The pin trace (--vcd FILE): a Value Change Dump (IEEE 1364) of every port
// pin of the device, one 1-bit wire per pin named P1.0 ... Pn.7 in a scope
// named after the device. Timestamps are simulated time in nanoseconds
// (timescale 1ns); only changes are written, after the levels of every pin
// in $dumpvars at the start. vcd_finish writes the time the run ended, so
// a viewer shows the last levels up to it, and closes the file.
#pragma once
#include <cstdint>

#include "mcu/io.h"

constexpr unsigned VCD_MAX_PORTS = 6;

// Creates the file (or empties it); 0, or 1 after a message.
int vcd_open(const char* path);
// The header and the initial levels at time `when`: bit b of levels[p]
// is pin P(p+1).b.
void vcd_begin(const char* scope, unsigned ports, const uint8_t levels[], SimTime when);
// A pin changed (port 1..ports); a level equal to the last one written is
// skipped. Times before the last one written count as that one.
void vcd_change(unsigned port, unsigned bit, bool level, SimTime when);
// Writes the end time and closes; 0, or -1 when the file could not be
// written in full (the message is printed). Nothing when no file is open.
int vcd_finish(SimTime when);
bool vcd_active();
