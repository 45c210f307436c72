// The machine of the CPU fuzz targets: an input becomes a register file and a
// short code window placed in RAM or flash, over a fixed background (zero
// below 0x1000, erased flash). Between inputs only what a run can have
// changed is put back: the peripheral area and RAM (4 KiB), the window, and
// the flash only when its controller was open for writing at some point.
//
// Input: a setup byte, 32 bytes of R0-R15 (little-endian), extra bytes of the
// target, then the window's bytes. Setup bits 0-1 choose where the window
// lies; bit 2 points the reset vector at it. PC is placed inside the window.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "console/memcon.h"
#include "console/terminal.h"
#include "mcu/mcu.h"
#include "mcu/state.h"

namespace fuzz_cpu {

constexpr size_t REG_BYTES = 32;
constexpr size_t MAX_WINDOW = 512;
// RAM, RAM running into flash, the top of flash (words past 0xFFFF), flash.
constexpr uint16_t window_bases[4] = {0x0200, 0x0F00, 0xFF00, 0xC000};

struct Setup {
  uint8_t flags = 0;
  uint16_t base = 0;
  size_t length = 0;  // window bytes
  uint8_t extra[16] = {};
};

inline uint32_t window_end(const Setup& s) {
  return std::min<uint32_t>(s.base + static_cast<uint32_t>(s.length), 0x10000);
}

inline bool flash_open() {
  return (memory[FCTL1] & 0x46) != 0 && (memory[FCTL3] & 0x10) == 0;
}

struct Machine {
  Setup last;  // the window now in memory
  bool flash_dirty = true;
  bool first = true;

  // Puts the background back where the last input may have changed it.
  void restore_background() {
    std::memset(memory, 0, 0x1000);
    if (flash_dirty || first) {
      std::memset(memory + 0x1000, 0xFF, 0x10000 - 0x1000);
    } else if (window_end(last) > 0x1000) {
      const uint32_t from = std::max<uint32_t>(last.base, 0x1000);
      std::memset(memory + from, 0xFF, window_end(last) - from);
    }
    mem_set_word(0xFFFE, 0xFFFF);  // the reset vector may point at the window
    flash_dirty = false;
    first = false;
  }

  // Loads an input; returns its setup.
  Setup load(const uint8_t* data, size_t size, size_t extra_bytes) {
    restore_background();
    Setup s;
    if (size > 0) s.flags = data[0];
    s.base = window_bases[s.flags & 3];
    uint8_t regs[REG_BYTES] = {};
    if (size > 1) std::memcpy(regs, data + 1, std::min(size - 1, REG_BYTES));
    const size_t head = 1 + REG_BYTES + extra_bytes;
    if (size > 1 + REG_BYTES) {
      std::memcpy(s.extra, data + 1 + REG_BYTES, std::min(size - 1 - REG_BYTES, extra_bytes));
    }
    s.length = size > head ? std::min(size - head, MAX_WINDOW) : 0;
    s.length = std::min<size_t>(s.length, 0x10000 - s.base);
    if (s.length > 0) std::memcpy(memory + s.base, data + head, s.length);
    if (s.flags & 4) mem_set_word(0xFFFE, s.base);
    last = s;
    std::memcpy(reg, regs, sizeof reg);
    const uint16_t span = static_cast<uint16_t>(std::max<size_t>(s.length, 2));
    reg[PC] = static_cast<uint16_t>(s.base + reg[PC] % span);
    cycles = 0;
    mpy_mode = 0;
    memcon_reset(false);
    console_out = con_open_output();
    term_reset();
    cpu_code_changed();
    return s;
  }

  // Called after every reference step: a write can reach flash only while the
  // controller is open, which lasts at least until the next step.
  void note_step() {
    if (flash_open()) flash_dirty = true;
  }
};

}  // namespace fuzz_cpu
