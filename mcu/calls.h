// The calls that a cycle profile follows (run/profile.cpp), kept where the
// translator's code follows them as well: a stack of frames for the calls
// in progress, the edges of the call graph with their counts, and how many
// calls in progress return to each address.
//
// The profile looks at calls at instruction boundaries where the block
// engine stops for its flag: functions' entries and the return addresses of
// the calls in progress. Translated code looks at them where a mark is set
// (a superset: the entries, the addresses after CALLs, every return address
// watched so far; marks are only ever added while the profile counts): it
// calls `at` there, or does the same work itself for a call from a known
// site and a return to the frame on top, flags included.
#pragma once
#include <cstdint>

struct CallFrame {
  uint64_t cycles, insns;  // at the entry
  uint32_t edge;           // index into call_edges; CALL_NONE at the bottom
  uint32_t entry_sp;       // SP right after the entry; 0x10000 at the bottom
  uint32_t return_to;      // 0x10000 at the bottom
  uint32_t unused;
};
static_assert(sizeof(CallFrame) == 32, "the translator steps by 32 bytes");

struct CallEdge {
  uint64_t calls, cycles, insns;  // inclusive costs
  uint32_t caller, callee;
  uint16_t site;  // address of the calling instruction (0xFFFF: an interrupt)
  uint8_t unused[30];
};
static_assert(sizeof(CallEdge) == 64, "the translator steps by 64 bytes");

constexpr uint32_t CALL_NONE = UINT32_MAX;
// Frames strictly below each other's entry SP: never more than this.
constexpr unsigned CALL_FRAMES = 0x10002;
extern CallFrame call_frames[CALL_FRAMES];
extern CallFrame* call_top;        // the call in progress (call_frames[0]: none)
extern CallEdge* call_edges;       // the profile's edges (they may move between runs)
extern uint16_t call_returns[0x10000];  // calls in progress that return to each address

struct CallTrack {
  uint8_t* stops;  // the block engine's stop flags; stop_bit is the profile's
  uint8_t stop_bit;
  const uint8_t* marks;    // non-zero where translated code looks at calls
  const uint8_t* entries;  // non-zero at the functions' entries
  // The instruction count at which the cpu_run in progress reaches its
  // budget: the count now is insns_limit minus the instructions it has left.
  uint64_t insns_limit;
  // At the boundary before pc: SP, cycles and instructions counted. Non-zero
  // when it added a mark (translated code then drops its blocks).
  int (*at)(uint16_t pc, uint16_t sp, uint64_t cycles, uint64_t insns);
  // Whether the translator may push the frame of a call of target that
  // returns to ret itself, once `at` has pushed one like it.
  bool (*may_push)(uint16_t ret, uint16_t target);
};
// Non-null while a profile follows calls in cpu_run.
extern CallTrack* call_track;

// Empties the stack (the bottom frame only).
void call_stack_clear();
