// What the memory bus and the peripherals tell the block engine (engine.cpp):
// a store into bytes that belong to decoded instructions, and a CPU reset in
// the middle of an instruction. Both end the running block after the
// instruction that caused them.
#pragma once
#include <cstdint>

// Non-zero where a byte belongs to a decoded instruction.
extern uint8_t code_map[0x10000];
// DISRUPT_* bits; the engine clears them.
extern uint8_t cpu_disrupted;
constexpr uint8_t DISRUPT_CODE = 0x01;   // decoded code was written
constexpr uint8_t DISRUPT_RESET = 0x02;  // the CPU was reset
constexpr uint8_t DISRUPT_EXIT = 0x04;   // a block ended before its last instruction
constexpr uint8_t DISRUPT_WATCH = 0x08;  // a watchpoint was hit: the block ends

// Ends the cpu_run in progress at the next instruction boundary (after the
// block that runs ends): a watchpoint's hit.
void cpu_run_end();

// A store of a byte or an (even-addressed) word at addr.
inline void code_stored(uint16_t addr, bool byte) {
  if ((code_map[addr] | (byte ? 0 : code_map[static_cast<uint16_t>(addr + 1)])) != 0) {
    cpu_disrupted |= DISRUPT_CODE;
  }
}
// An erase of from .. to - 1.
void code_erased(uint32_t from, uint32_t to);
