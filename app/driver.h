// Program driver: entry, settings, machine initialisation and reset, totals.
#pragma once
#include <cstdint>

#include "options/options.h"

// Settings, filled by the option parser.
extern uint32_t frequency;   // Hz, at least 1000
extern char* hex_path;
extern char* init_path;
extern char* debug_path;     // stored, never read
extern int help_flag;
extern char* cycles_text;      // -c: the cycle limit as typed
extern char* timeout_text;     // -t: the time limit in seconds as typed
extern int exit_status_flag;   // -e: the exit code tells how the run ended
extern char* gdb_port_text;  // -g / --gdb as typed
extern int gdb_port;         // from gdb_port_text; 0: no gdb server
extern char* trace_path;       // --trace
extern char* trace_last_text;  // --trace-last as typed
extern uint64_t trace_last;    // from it; 0: every line
extern char* profile_path;     // --profile
extern char* mcu_name;       // -m / --mcu: the device; null for the specified chip
extern char* lfxt1_text;     // --lfxt1 as typed
extern char* xt2_text;       // --xt2 as typed

// Pacing values, written by mcu_init.
extern uint32_t start_tick;
extern uint32_t slice_cycles;   // frequency / 220
extern uint32_t cycles_per_ms;  // frequency / 1000

extern const OptionSpec option_table[];

// The whole program; returns the exit code (0 run or usage, 2 init failed;
// with -e, how the run ended, and 64 for a command line that cannot be used).
int corvane_main(int argc, char** argv);
// 0 success, 1 firmware image failed, 2 register image failed. With a
// device, an image with bytes outside its flash and information memory
// fails too, and the start is a power-on reset.
int mcu_init(const char* hex, const char* init);
void print_statistics();
