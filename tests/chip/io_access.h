// Test helpers for the chip's peripherals: register accesses through the
// address map as the bus makes them, and a fresh chip of one device row with
// only the named modules attached, reset from power-on.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "chip/device.h"
#include "console/memcon.h"
#include "mcu/io.h"
#include "mcu/state.h"

namespace chiptest {

inline uint16_t rd16(uint16_t addr) {
  const IoHandler* h = io_handler(addr);
  EXPECT_NE(h, nullptr) << "no register at " << std::hex << addr;
  return h != nullptr ? h->read(addr, false) : 0;
}
inline uint8_t rd8(uint16_t addr) {
  const IoHandler* h = io_handler(addr);
  EXPECT_NE(h, nullptr) << "no register at " << std::hex << addr;
  return h != nullptr ? static_cast<uint8_t>(h->read(addr, true)) : 0;
}
inline void wr16(uint16_t addr, uint16_t value) {
  const IoHandler* h = io_handler(addr);
  ASSERT_NE(h, nullptr) << "no register at " << std::hex << addr;
  h->write(addr, false, value);
}
inline void wr8(uint16_t addr, uint8_t value) {
  const IoHandler* h = io_handler(addr);
  ASSERT_NE(h, nullptr) << "no register at " << std::hex << addr;
  h->write(addr, true, value);
}

// Names parameterised cases by their row's name.
template <class Row>
std::string case_name(const ::testing::TestParamInfo<Row>& p) {
  return p.param.name;
}

// Memory, time, events, request lines and the map cleared; then each attach
// function run for the row and every attached module reset from power-on.
// The selected device (device) stays as it is: the modules take the row.
inline const Device& fresh_chip(const char* name, std::initializer_list<void (*)(const Device&)> attach) {
  const Device* d = device_find(name);
  EXPECT_NE(d, nullptr);
  memcon_reset(false);
  std::memset(memory, 0, sizeof memory);
  for (uint16_t& r : reg) r = 0;
  cycles = 0;
  io_detach_all();
  io_warn_reset();
  io_cpu_held_until = 0;
  io_cpu_clock(0);
  io_time_reset();
  for (auto* fn : attach) fn(*d);
  io_reset_all(RESET_POR);
  return *d;
}

}  // namespace chiptest
