// The translator: blocks of MSP430 code that run often become x86-64 code,
// which cpu_run (engine.cpp) enters where a block starts. Inside translated
// code R1 and the busiest of R4-R15 live in host registers, SR's flags are
// formed only where a later instruction or an exit can see them, blocks
// jump straight into each other and CALL/RET use the host's return stack.
//
// What a translated block does not do itself, it leaves before the
// instruction changes anything, with exact counts, registers and flags: the
// block engine or cpu_step then runs it. Hosts and builds without the
// translator (other CPUs, 32-bit Windows) have jit_run always answer JIT_NONE.
#pragma once
#include <cstdint>

// Non-zero turns the translator off (the block engine alone); the option
// --no-jit sets it.
extern int jit_off;
// How often cpu_run meets a block's start before it is translated (0: at
// once, as the tests and the fuzz target want it).
extern unsigned jit_hot;
// Bytes of code memory the translator may fill before it starts again (at
// most 4 MiB, the size it reserves; tests make it small).
extern uint32_t jit_code_limit;

// Whether this build has the translator at all.
bool jit_available();

enum : int {
  JIT_NONE,  // nothing ran: the block engine runs the code at pc
  JIT_RAN,   // translated code ran; cpu_run goes on at pc
  JIT_STEP,  // as JIT_RAN, and the instruction at pc goes through cpu_step
  JIT_LATER,  // nothing ran: the block at pc does not fit before the deadline or the count
};

// Runs translated code from pc for at most left instructions (run's stop
// table and mask as cpu_run got them), and, in device mode, not past the
// first instruction boundary at which now_cycles (cycles not yet added
// included) reaches run_deadline. Updates pc, sr, left, and adds the cycles
// run to counted.
int jit_run(uint16_t& pc, uint32_t& sr, uint64_t& left, uint64_t& counted, uint64_t now_cycles,
            const uint8_t* stop, uint8_t mask, uint64_t epoch);

// Drops every translation (the block engine's flush calls it).
void jit_flush();

// The tests' check of the host's calling convention: enters translated code
// with reg[]'s registers in host registers, calls fn(arg0, arg1) (a C
// function taking and answering 64-bit integers) the way translated code
// calls C, and leaves as a block does, reg[] written back. Sets *answer to
// fn's answer; false when this build has no translator, or when SR or the
// cycle count did not survive the call. Drops every translation.
bool jit_c_call_check(const void* fn, uint64_t arg0, uint64_t arg1, uint64_t* answer);

// While a profile counts (cpu_exec_counts, and call_track of calls.h):
// translated blocks count their entries, give back the instructions they
// leave before, and look at calls where call_track has marks, all in
// translated code. jit_collect adds their counts to cpu_exec_counts.
void jit_collect();

// Figures for the benchmarks and tests: blocks translated, how often the
// code memory was dropped (stores into code, cpu_code_changed, a full code
// memory), blocks the code generator refused (none, when all is well), and
// the runs of translated code, JIT_STEP among them.
struct JitStats {
  uint64_t blocks;
  uint64_t cuts;  // blocks cut short before a deadline or the end of a count
  uint64_t flushes;
  uint64_t refused;
  uint64_t runs, steps;
};
extern JitStats jit_stats;
