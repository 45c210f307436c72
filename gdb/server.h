// The gdb server: one debugger on a loopback TCP port, served from the
// simulation loop's hook at chunk starts and at gdb's breakpoints, on the
// loop's own thread. While gdb has the firmware stopped the server waits for
// its packets, still polling the keyboard (Ctrl-X ends the run); while the
// firmware runs it looks for gdb's interrupt at chunk starts, at most once
// per millisecond.
//
// Order of calls: gdb_listen before the run (the firmware is loaded and
// reset); the run's first chunk start waits for the connection and stops
// there; gdb_run_ended with the loop's result after the run.
#pragma once
#include <cstdint>

// Listens on 127.0.0.1:port and hooks into the loop. 0 on success, non-zero
// (message printed) when the port cannot be had.
int gdb_listen(uint16_t port);

// Tells gdb how the run ended (result of run_simulation): the firmware left
// memory (2) or halted (1), or the run was ended at the terminal (0);
// nothing when gdb itself ended it or has the firmware stopped. Then closes.
void gdb_run_ended(int result);
