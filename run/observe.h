// Runs observed instruction by instruction: the trace (--trace FILE, one line
// per executed instruction, or --trace-last N, the last N kept in a ring) and
// the cycle profile (--profile FILE, see profile.h). While either is on, the
// simulation loop runs observe_run in place of cpu_run: every instruction
// goes through cpu_run one at a time, so the results are those of any run.
//
// A trace line: the cycle count before the instruction, its address, its
// disassembly, and what it changed: registers other than PC as "R4=0300",
// and the bytes of the memory it wrote as "[0300]=1234" (a word) or
// "[0301]=12" (a byte).
#pragma once
#include <cstdint>

// Non-zero while a trace or a profile is on.
extern int observe_active;

// cpu_run's contract (mcu.h), one cpu_step at a time, with the observers
// called around each; it also ends after a watchpoint's hit.
uint64_t observe_run(uint64_t max, const uint8_t* stop, uint8_t mask);

// Opens the trace file; last 0: every line as it runs, else only the last
// ones, written at trace_close. 0 on success, 1 (message printed) when the
// file cannot be written.
int trace_open(const char* path, uint64_t last);
// Writes what the ring holds and closes the file.
void trace_close();

// Device mode: the entry into vector's handler that just happened, as a
// line of the trace: the interrupted address, "interrupt FFF2 (source)",
// SP and SR as they became and the two words pushed. before: the registers
// before the entry, cycle_before its cycle count. Nothing without a trace.
void observe_interrupt(unsigned vector, const uint16_t before[16], uint64_t cycle_before);

// The most instructions --trace-last keeps.
constexpr uint64_t TRACE_LAST_MAX = 10000000;
