// Counting the rising edges of a clock (mcu/io.h: edges fall at
// clock_epoch + k * clock_period for every whole k).
#pragma once
#include <cstdint>

#include "mcu/io.h"

// The index k of the last edge at or before t; the difference of two indices
// is the number of edges between them. The clock must run (period > 0).
inline int64_t clock_edge_index(unsigned clk, SimTime t) {
  const int64_t p = static_cast<int64_t>(clock_period[clk]);
  const int64_t d = static_cast<int64_t>(t) - static_cast<int64_t>(clock_epoch[clk]);
  return d >= 0 ? d / p : -((-d + p - 1) / p);
}

// The time of edge k.
inline SimTime clock_edge_time(unsigned clk, int64_t k) {
  return static_cast<SimTime>(static_cast<int64_t>(clock_epoch[clk]) + k * static_cast<int64_t>(clock_period[clk]));
}
