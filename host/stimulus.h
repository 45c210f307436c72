// The pin stimulus (--pins FILE): inputs driven over simulated time. Each
// line of the file is
//     TIME PIN=VALUE [PIN=VALUE...]   # comment
// TIME from power-on as duration.h reads it (0, 250us, 10ms, 1.5s); PIN is
// P1.0 ... P6.7, or RST for the RST/NMI pin; VALUE is 0 or 1, or a voltage
// for an analog input (1.25V, 800mV; 0 to 3.6 V). '#' starts a comment;
// blank lines are skipped. Times never go back; changes at the same time
// apply in the file's order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mcu/io.h"

constexpr uint8_t STIM_RST_PORT = 0;  // port number of the RST/NMI pin
constexpr uint32_t STIM_MAX_MV = 3600;

struct PinChange {
  SimTime when;
  uint8_t port;        // 1-6, or STIM_RST_PORT
  uint8_t bit;         // 0-7 (0 for RST)
  bool analog;         // a voltage: millivolts holds it
  bool level;          // the digital level (for a voltage: from half of AVcc up)
  uint32_t millivolts;
  uint32_t line;       // 1-based line of the file
};

// Parses a whole file's text; name is the file's name for messages. Pins of
// ports above `ports` are refused (the selected device has no such port).
// 0 with the changes appended to out in time order; 1 after printing
// "name:LINE: reason" on standard error for the first bad line.
int stim_parse(const char* name, const std::string& text, unsigned ports, std::vector<PinChange>& out);

// The changes of the loaded file and the next one to apply.
extern std::vector<PinChange> stim_changes;
extern size_t stim_next;

// Reads and parses the file into stim_changes (1 with a message when the
// file cannot be read or a line is bad).
int stim_load(const char* path, unsigned ports);

// Where the changes go: the port pins (chip/pins.h) and the RST/NMI pin
// (null: not driven).
struct PinSink {
  void (*drive)(unsigned port, unsigned bit, bool level);
  void (*drive_millivolts)(unsigned port, unsigned bit, uint32_t mv);
  void (*rst)(bool level);
};
// Applies every change of stim_changes due at or before now, from stim_next
// on, in order; returns the time of the next one, or SIM_NEVER.
SimTime stim_apply_due(SimTime now, const PinSink& sink);
// While stim_apply_due calls the sink: the time of the change it applies.
extern SimTime stim_applying_at;
