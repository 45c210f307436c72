// A bench for one peripheral at a time: its registers reached through the
// address map as the bus reaches them, simulated time moved by hand, the
// host's serial endpoints replaced by recorders, and the pins (the port
// module) watched through pin_observer and driven as the host drives them.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "chip/device.h"
#include "mcu/io.h"

// Every change of a pin's level, with its time.
struct PinEvent {
  unsigned port, bit;
  bool level;
  SimTime when;
};
extern std::vector<PinEvent> pin_events;

// While on, every level that pin `from` shows is driven on pin `to` (a wire
// from SIMO to SOMI).
struct BenchWire {
  bool on;
  unsigned from_port, from_bit, to_port, to_bit;
};
extern BenchWire bench_wire;

// A host endpoint: bytes waiting to be received, and bytes sent with their
// times.
struct BenchHost {
  std::deque<uint8_t> rx;
  std::vector<uint8_t> tx;
  std::vector<SimTime> tx_when;
};
extern BenchHost bench_host[2];
// Wires serial_host[n] to bench_host[n] (tx of port 1 left out if !with_tx1).
void bench_wire_hosts(bool with_tx1 = true);

// A fresh chip of device d with only its SFRs and ports attached: registers
// cleared, time 0, MCLK and SMCLK at smclk_ps, ACLK at aclk_ps, their edges
// at 0, the event slots empty. The peripheral under test attaches next.
void bench_reset(uint64_t smclk_ps, uint64_t aclk_ps, const Device& d);
// Moves time to t, running every event on the way at its own time.
void bench_run_until(SimTime t);
// Register accesses through the address map, as the bus makes them.
void bench_write8(uint16_t addr, uint8_t value);
void bench_write16(uint16_t addr, uint16_t value);
uint8_t bench_read8(uint16_t addr);
uint16_t bench_read16(uint16_t addr);
// The F149 row, and the F1232's (USART0's flags in IFG2/IE2/ME2).
const Device& bench_f149();
const Device& bench_f12x2();
