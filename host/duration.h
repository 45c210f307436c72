// Durations as the command line (--time) and the pins file write them: a
// decimal number with an optional fraction and a unit, s, ms, us or ns
// ("10ms", "1.5s", "250us", "100ns", ".5ms"); a plain "0" needs no unit.
// The result is in picoseconds, rounded to the nearest one.
#pragma once
#include <cstddef>

#include "mcu/io.h"

// The longest duration accepted: far below the 64-bit range of SimTime, so
// that a start time plus a duration never wraps.
constexpr SimTime DURATION_MAX = 1000000 * PS_PER_S;  // about 11.6 days

// 0 with *ps set; 1 for text that is no duration, with *error set to a short
// static reason ("needs a unit (s, ms, us or ns)", ...). text need not end
// with a NUL: len counts its characters.
int duration_parse(const char* text, size_t len, SimTime* ps, const char** error);
