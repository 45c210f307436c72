// The host's work around a run: the settings of --vcd, --pins, --time and
// --uart1, their checks before anything runs, and the start and the end of
// the trace, the stimulus, the time limit and USART1's endpoint. The trace,
// the stimulus and USART1 need a device (-m); --time works with and without.
#pragma once
#include <cstdint>

#include "host/uart1.h"
#include "mcu/io.h"

// Settings as typed, filled by the option parser; null when not given.
extern char* vcd_path;
extern char* pins_path;
extern char* sim_time_text;
extern char* uart1_text;

// From sim_time_text: the simulated time at which the run ends; 0 none.
extern SimTime sim_time_limit;
// From uart1_text: USART1's endpoint.
extern Uart1Choice uart1_choice;

// The loop's result for a run that reached sim_time_limit (run/run.h gives
// the loop's other results; this one is theirs too).
constexpr int HOST_TIME_LIMIT = 4;

// After the device is selected (-m, or none), before anything is loaded or
// written, checks the settings: the duration, that a device is selected
// where one is needed, the pins file's lines (against the device's ports),
// USART1 on the device, the output files' paths (writable, and none of them
// one of the inputs). 0, or 1 after a message: the command line cannot be
// used.
int host_check(const char* image, const char* init);

// The cycle at which a run without a device reaches sim_time_limit at the
// given clock (its time is cycles / frequency); 0 without a limit.
uint64_t host_time_cycles(uint32_t frequency);

// After the device is selected and reset: the trace begins with every pin's
// level, the stimulus and the time limit are posted, USART1's endpoint
// opens. 0, or 1 after a message (a file or the port could not be opened).
// Without a device it does nothing.
int host_start();

// The run loop's call between chunks of instructions in a device run: the
// host's endpoints (USART1's socket) take and deliver what came.
void host_poll();

// At every end of the run: the trace gets its end time and is closed, the
// endpoint closes. Safe to call when nothing was started.
void host_end();
