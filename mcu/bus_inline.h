// Short paths of the memory bus for the CPU's hot loop. Reads at 0x0200 and up
// and RAM writes (0x0200-0x0FFF) that break no rule go straight to memory;
// every other access calls the full bus of mcu.h, which applies all rules. The
// caller keeps reg[PC] current before each call, since the full bus prints it.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "mcu/mcu.h"

constexpr uint16_t RAM_START = 0x0200;
constexpr uint16_t RAM_END = 0x1000;  // first address past RAM

// Word at an even address (no wrap possible).
[[gnu::always_inline]] inline uint16_t bus_word_at(uint16_t addr) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t w;
    std::memcpy(&w, memory + addr, 2);
    return w;
  } else {
    return static_cast<uint16_t>(memory[addr] | memory[addr + 1] << 8);
  }
}

[[gnu::always_inline]] inline void bus_set_word_at(uint16_t addr, uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(memory + addr, &value, 2);
  } else {
    memory[addr] = static_cast<uint8_t>(value);
    memory[addr + 1] = static_cast<uint8_t>(value >> 8);
  }
}

// Instruction and extension words: addr is always even here.
[[gnu::always_inline]] inline uint16_t bus_fetch(uint16_t addr) {
  if (addr >= RAM_START) [[likely]] return bus_word_at(addr);
  return mem_read(addr, 0);
}

template <bool BYTE>
[[gnu::always_inline]] inline uint16_t bus_read(uint16_t addr) {
  if constexpr (BYTE) {
    if (addr >= RAM_START) [[likely]] return memory[addr];
    return mem_read(addr, 1);
  } else {
    if (addr >= RAM_START && (addr & 1) == 0) [[likely]] return bus_word_at(addr);
    return mem_read(addr, 0);
  }
}

// Writes and pushes return true on the short path, false when they went
// through the full bus, which may have reset the CPU.
template <bool BYTE>
[[gnu::always_inline]] inline bool bus_write(uint16_t addr, uint16_t value) {
  if constexpr (BYTE) {
    if (static_cast<uint16_t>(addr - RAM_START) < RAM_END - RAM_START) [[likely]] {
      memory[addr] = static_cast<uint8_t>(value);
      return true;
    }
    mem_write(addr, 1, value);
  } else {
    const bool ram = static_cast<uint16_t>(addr - RAM_START) < RAM_END - RAM_START;
    if (ram && (addr & 1) == 0) [[likely]] {
      bus_set_word_at(addr, value);
      return true;
    }
    mem_write(addr, 0, value);
  }
  return false;
}

[[gnu::always_inline]] inline bool bus_push(uint16_t value) {
  const uint16_t sp = static_cast<uint16_t>(reg[SP] - 2);
  if (static_cast<uint16_t>(sp - RAM_START) < RAM_END - RAM_START && (sp & 1) == 0) [[likely]] {
    reg[SP] = sp;
    bus_set_word_at(sp, value);
    return true;
  }
  push_word(value);
  return false;
}

[[gnu::always_inline]] inline uint16_t bus_pop() {
  const uint16_t sp = reg[SP];
  if (sp >= RAM_START && (sp & 1) == 0) [[likely]] {
    reg[SP] = static_cast<uint16_t>(sp + 2);
    return bus_word_at(sp);
  }
  return pop_word();
}
