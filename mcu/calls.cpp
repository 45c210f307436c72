// The shared call stack of the cycle profile (calls.h).
#include "mcu/calls.h"

#include <cstring>

CallFrame call_frames[CALL_FRAMES];
CallFrame* call_top = call_frames;
CallEdge* call_edges;
uint16_t call_returns[0x10000];
CallTrack* call_track;

void call_stack_clear() {
  call_frames[0] = CallFrame{0, 0, CALL_NONE, 0x10000, 0x10000, 0};
  call_top = call_frames;
  std::memset(call_returns, 0, sizeof call_returns);
}
