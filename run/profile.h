// The cycle profile of a run (--profile FILE): cycles and executed
// instructions per function and per source line, exclusive (the function's
// own instructions) and inclusive (with what it calls), and the number of
// calls along each edge of the call graph, written in callgrind's format
// (KCachegrind, QCachegrind and callgrind_annotate read it).
//
// Functions come from the ELF file's code symbols, lines from its DWARF 4
// line table; without them (a HEX image) the start, the interrupt handlers
// and each address that a CALL of a constant in memory goes to stand for
// functions ("0x1140"), up to the next of them. An interrupt's entry counts
// as a call of its handler from the code it interrupted, so handlers are
// entries of their own; a handler that corvane-cc's stub enters (BR with PC
// and SR pushed) is a call of the stub.
#pragma once
#include <cstdint>

// Reads the symbols and lines of firmware (when it is an ELF file) and
// starts counting; the profile is written to path by profile_write. 0 on
// success, 1 (message printed) when path cannot be written. step: count one
// instruction at a time (profile_step), as with a trace; otherwise the run
// engines count (profile_run).
int profile_open(const char* path, const char* firmware, bool step);
// Non-zero when the profile counts one instruction at a time.
extern int profile_stepping;
// Counts one executed instruction: pc and SP before it, the cycle count
// before it; reg and cycles are those after it.
void profile_step(uint16_t pc, uint16_t sp, uint64_t cycles_before);
// cpu_run's contract, at the engine's speed: the engine counts the
// instructions, and the run stops at functions' entries (BP_PROFILE in
// breakpoints) and at the return addresses of the calls in progress, where
// the calls are followed.
uint64_t profile_run(uint64_t max, const uint8_t* stop, uint8_t mask);
// Writes the file and stops counting.
void profile_write();
extern int profile_active;
