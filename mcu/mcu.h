// The simulated microcontroller's operations: the memory bus with the chip's
// access rules (diagnostics on standard error), the status-flag rule, the
// execution of one instruction, and the multiplier's mode.
#pragma once
#include <cstdint>

#include "mcu/state.h"

// byte: non-zero for a byte access. Diagnostics carry PC and the address.
uint16_t mem_read(uint16_t addr, int byte);
void mem_write(uint16_t addr, int byte, uint16_t value);
void push_word(uint16_t value);
// mem_read with the kind of watchpoint it can hit (WATCH_READ, or 0 for an
// instruction fetch and the read that MOV makes only for the bus's effects).
uint16_t mem_access(uint16_t addr, int byte, uint8_t watch);
uint16_t pop_word();

// Sets C, V, Z, N from the arguments (each only tested for zero; Z from
// value), leaves the other SR bits; returns value.
uint16_t set_flags(uint16_t value, uint16_t negative, uint16_t carry, uint16_t overflow);

// Executes the instruction at PC and adds its cycles to cycles.
void cpu_step();

// Device mode: takes the request of vector v (0-14): pushes PC, pushes SR,
// clears SR but SCG0, loads PC from the vector and counts 6 cycles, then
// calls irq_accepted(v) so that the owners clear their single-source flags.
// The caller has checked that the vector holds a handler.
void cpu_interrupt(unsigned vector);
// Set by every RETI (the run loop clears it): a RETI that sets GIE lets a
// pending request in at once, unlike EINT.
extern bool cpu_reti_done;

// Runs at most max instructions from PC, each exactly as cpu_step runs it,
// and returns how many ran (0 only when max is 0). The first runs whatever
// PC is; after any instruction the run ends when PC has become 0xFFFF or
// fallen below 0x0200, or when stop (65,536 flag bytes, one per address; may
// be null) has a bit of mask set at PC, or cycles has reached run_deadline.
// In device mode it also ends after an instruction that wrote a peripheral
// register or changed SR's GIE or low-power bits. The flags may change
// between calls.
uint64_t cpu_run(uint64_t max, const uint8_t* stop, uint8_t mask);

// Set by a caller before cpu_run when neither the table nor the mask nor
// any flag that was clear has changed since its last call: what the engine
// found clear stays clear (flags that were cleared need no notice). cpu_run
// clears it.
extern bool cpu_stops_kept;

// Code that runs is decoded once and kept. Whoever changes memory directly
// (not through the bus) while code is kept there calls this before running.
void cpu_code_changed();

// Multiplier mode: 0 MPY, 1 MPYS, 2 MAC, 3 MACS. Survives resets.
extern uint8_t mpy_mode;

// Device mode: every engine stops at the first instruction boundary at which
// cycles has reached run_deadline (UINT64_MAX: none), so that a request that
// falls due is taken exactly there. Set by the run loop.
extern uint64_t run_deadline;

// Watchpoints of an attached debugger: WATCH_* bits per byte. The bus reports
// an access to a marked byte by setting watch_hit (kind and address); every
// engine ends the run after the instruction that made it. watch_count is the
// number of marked bytes, 0 when there are none. Whoever changes watch_map
// calls cpu_code_changed() before running, so that decoded code is decoded
// again for them. Instruction fetches do not hit; writes into memory[] by
// peripherals do not hit either. The hit stays set until the debugger
// clears it.
extern uint8_t watch_map[0x10000];
extern uint32_t watch_count;
constexpr uint8_t WATCH_READ = 0x01;
constexpr uint8_t WATCH_WRITE = 0x02;
struct WatchHit {
  uint8_t kind;  // WATCH_READ or WATCH_WRITE; 0: none
  uint16_t addr;
};
extern WatchHit watch_hit;

// A cycle profile's counts (run/profile.cpp): when set, cpu_run adds one per
// executed instruction at its address (cpu_step called on its own does
// not). Whoever sets or clears it calls cpu_code_changed() first; counts
// that the engine keeps per block reach the array at cpu_exec_collect().
extern uint64_t* cpu_exec_counts;
void cpu_exec_collect();

// A stop flag was set while cpu_run runs (a profile's hook called from
// translated code): blocks look at their flags again.
void cpu_stops_added();
