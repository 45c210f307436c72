// Run control: the simulation loop, the step-mode debugger and the
// disassembler with the state display.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- shared run-control state ----
extern int step_mode;                 // non-zero: prompt before every instruction
extern uint8_t breakpoints[0x10000];  // 0x01 stop here, 0x02 temporary
constexpr uint8_t BP_STOP = 0x01;
constexpr uint8_t BP_TEMP = 0x02;
constexpr uint8_t BP_GDB = 0x04;      // a breakpoint of an attached gdb
constexpr uint8_t BP_PROFILE = 0x08;  // a function's entry or a return address (profile.cpp)
extern uint8_t rx_fifo[32];
extern unsigned rx_in, rx_out;

// Run limits, 0 for none. Checked at chunk starts: the run ends once cycles
// has reached cycle_limit (the chunks shrink near it, so the count passes it
// by less than one instruction), or once time_limit_ms of wall time have
// passed since run_simulation began.
extern uint64_t cycle_limit;
extern uint64_t time_limit_ms;

// Without a device, the simulated-time limit (--time) as the cycle count at
// which it is reached at the -f frequency; 0 for none. It ends the run as
// cycle_limit does, with RUN_TIME_LIMIT.
extern uint64_t sim_cycle_limit;

// Non-zero (--fast): no pacing; the run goes as fast as the host can.
extern int run_unpaced;

// Runs at most count instructions. 0: count ran out or Ctrl-X; 1: PC became
// 0xFFFF (or, with a device, a request's vector holds no handler); 2: PC fell
// below 0x0200; RUN_LIMIT: a run limit was reached; RUN_TIME_LIMIT: the
// simulated-time limit (--time) was reached; RUN_ASLEEP: with a device, the
// CPU is off and nothing can wake it. With a device, an io_end_request ends
// the run with its value.
constexpr int RUN_LIMIT = 3;
constexpr int RUN_TIME_LIMIT = 4;
constexpr int RUN_ASLEEP = 5;
int run_simulation(uint64_t count);

// With a device: what the CPU does at the next instruction boundary. The
// events that are due run, a request is taken when one may be, then the CPU
// runs at most max instructions up to the next event (cpu_run, or cpu_step
// when step is set); while it is off or held, time moves on to the next
// event instead (paced: the host sleeps, in slices, until its wall time or a
// key). Returns the instructions run, max after time moved on; *result
// becomes non-zero when the run is to end.
uint64_t run_device(uint64_t max, bool step, int* result);
// After a reset of the device: no instruction waits for its turn after EINT.
void run_device_reset();
// The host side of USART0 (the terminal and rx_fifo), set for a device run.
void run_serial_attach();

// An attached debugger (gdb/) hooks into the loop. run_hook, when set, is
// called at every chunk start, after an instruction that leaves PC at a
// byte of run_stop_table with BP_GDB set, and after an instruction that hit
// a watchpoint (watch_hit of mcu.h); a non-zero result ends the run as
// Ctrl-X does. The run engine stops where run_stop_table has a bit of
// run_stop_mask (breakpoints and BP_STOP unless a debugger changes them).
enum : int { RUN_HOOK_CHUNK, RUN_HOOK_STOP };
extern int (*run_hook)(int where);
extern const uint8_t* run_stop_table;
extern uint8_t run_stop_mask;
// The chunk start's keyboard poll (keys to the firmware, Ctrl-B); non-zero
// for Ctrl-X. For a hook that waits.
int run_poll_keys();
// Non-zero once the run's time limit (-t) has passed: a hook that waits
// ends the run then (its non-zero result is then the limit's end).
int run_time_up();
// Resumes paced running from now: time spent stopped is not made up.
void run_clock_resume();

// Step-mode prompt; returns non-zero when the user ended the run.
int debug_prompt();
// How many times the prompt was entered: stop flags are added only there and
// by an attached debugger's hook.
extern uint32_t debug_prompts;
// Before each cpu_run of the loops: tells the engines (cpu_stops_kept) that
// no stop flag can have been added since the last call, so they keep what
// they found. run_stops_forget makes the next call look again.
void run_stops_check();
void run_stops_forget();
// Stop check after every instruction.
void debug_check_stop();

// Writes the operand text into buf (12 bytes at least); returns the address of
// the next unread extension word.
uint16_t disasm_operand(char* buf, unsigned mode, unsigned r, uint16_t ext_addr);
// Prints the line of the instruction at addr; returns the address after it.
uint16_t disasm_instruction(uint16_t addr);
// The same instruction as text in buf ("MOV.W #0x0300,R4", "RET", "??" for
// an undefined word); returns the address after it.
uint16_t disasm_text(uint16_t addr, char* buf, size_t size);
// Prints the three-line state picture.
void show_state();
