// What the memory bus and the peripherals tell the block engine (engine.cpp):
// a store into bytes that belong to decoded instructions, and a CPU reset in
// the middle of an instruction. Both end the running block after the
// instruction that caused them.
#pragma once
#include <array>
#include <cstdint>

#include "mcu/state.h"

// Non-zero where a byte belongs to a decoded instruction.
extern uint8_t code_map[0x10000];
// DISRUPT_* bits; the engine clears them.
extern uint8_t cpu_disrupted;
constexpr uint8_t DISRUPT_CODE = 0x01;   // decoded code was written
constexpr uint8_t DISRUPT_RESET = 0x02;  // the CPU was reset
constexpr uint8_t DISRUPT_EXIT = 0x04;   // a block ended before its last instruction
constexpr uint8_t DISRUPT_WATCH = 0x10;  // a watchpoint was hit: the block ends

// Ends the cpu_run in progress at the next instruction boundary (after the
// block that runs ends): a watchpoint's hit.
void cpu_run_end();

// Device mode: a peripheral or SR's GIE and low-power bits changed, or an
// event moved; cpu_run returns so that the run loop looks at time and
// requests again.
constexpr uint8_t DISRUPT_IO = 0x08;
// The SR bits whose change is DISRUPT_IO.
constexpr uint16_t SR_WATCHED = SR_GIE | SR_CPUOFF | SR_OSCOFF | SR_SCG0 | SR_SCG1;

// The accesses that the engine makes itself, by 256-byte page: bytes and
// aligned words read (PF_READ), written outside decoded code (PF_WRITE),
// the 8-bit registers but the receive buffers (PF_REG8), aligned words of
// the 16-bit registers (PF_REG16). Without a device: the registers as they
// have no side effects, RAM up to 0x0FFF, reads of flash. With one: RAM,
// and reads of flash, information memory and boot ROM; the peripherals
// and vacant memory always through the bus.
constexpr uint8_t PF_READ = 0x01;
constexpr uint8_t PF_WRITE = 0x02;
constexpr uint8_t PF_REG8 = 0x04;
constexpr uint8_t PF_REG16 = 0x08;
extern std::array<uint8_t, 256> page_fast;
// Sets page_fast from io_active and io_page_kind (mcu/io.h).
void page_fast_update();

// A store of a byte or an (even-addressed) word at addr.
inline void code_stored(uint16_t addr, bool byte) {
  if ((code_map[addr] | (byte ? 0 : code_map[static_cast<uint16_t>(addr + 1)])) != 0) {
    cpu_disrupted |= DISRUPT_CODE;
  }
}
// An erase of from .. to - 1.
void code_erased(uint32_t from, uint32_t to);
