// The commands of gdb's remote protocol over the simulated machine, without
// any I/O: a packet body in, a reply body and what the server does next out.
//
// Registers are R0..R15 as 4-byte little-endian values (PC 0x1140 is
// "40110000"), as gdb's MSP430 target expects. Memory is read and written as
// a debugger sees it: directly, without the bus's rules, diagnostics or side
// effects, and flash takes writes like a programmer's. gdb's breakpoints are
// the BP_GDB bit of breakpoints. Every number, length and address is checked;
// a malformed command gets "E01" and changes nothing.
//
// Also: watchpoints of any length (Z2 write, Z3 read, Z4 access) through
// watch_map, vCont with c, s and r (range stepping), the memory map (RAM,
// information memory and main flash with their segment sizes) and gdb's
// flash commands (vFlashErase, vFlashWrite, vFlashDone), the target
// description, QStartNoAckMode, and the monitor commands of "monitor help".
#pragma once
#include <string>
#include <string_view>

enum GdbAction : int {
  GDB_REPLY,     // send the reply
  GDB_CONTINUE,  // run on; the stop reply comes when the run stops
  GDB_STEP,      // run one instruction, then send a stop reply
  GDB_KILL,      // send the reply if there is one, then end the run
  GDB_DETACH,    // send the reply, then let the firmware run on without gdb
  GDB_RANGE,     // step while PC stays in [gdb_range_start, gdb_range_end)
  GDB_NOACK,     // send the reply, then no acknowledgements either way
  GDB_RESET,     // send the reply: the chip was reset (registers changed)
};
constexpr int GDB_ACTION_LAST = GDB_RESET;

// The range of the last vCont;r.
extern uint16_t gdb_range_start;
extern uint16_t gdb_range_end;
// The clock of cycle counts without a device (-f), for "monitor cycles".
extern uint32_t gdb_clock_hz;

constexpr int GDB_SIGINT = 2;
constexpr int GDB_SIGTRAP = 5;

// Handles one packet body. reply receives the body to send (empty is the
// protocol's "not supported"); the result says what follows.
int gdb_command(std::string_view body, std::string& reply);

// The stop reply for signal sig, with PC and SP; at_breakpoint marks a stop
// at one of gdb's breakpoints, a hit in watch_hit (which it clears) names the
// watchpoint and the address. It is also what '?' answers from then on.
std::string gdb_stop_reply(int sig, bool at_breakpoint);

// Clears every breakpoint and watchpoint gdb set.
void gdb_clear_breakpoints();
