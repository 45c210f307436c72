// The bench's recorders of the pins and of the host endpoints.
#include "tests/chip/chip_bench.h"

#include <cstring>

#include "chip/pins.h"
#include "chip/port.h"
#include "chip/sfr.h"
#include "mcu/state.h"

std::vector<PinEvent> pin_events;
BenchHost bench_host[2];
BenchWire bench_wire;

namespace {

void observe(unsigned port, unsigned bit, bool level, SimTime when) {
  pin_events.push_back({port, bit, level, when});
  if (bench_wire.on && port == bench_wire.from_port && bit == bench_wire.from_bit) {
    pin_drive(bench_wire.to_port, bench_wire.to_bit, level);
  }
}

void host_tx(unsigned n, uint8_t byte) {
  bench_host[n].tx.push_back(byte);
  bench_host[n].tx_when.push_back(sim_now());
}
void tx0(uint8_t byte) { host_tx(0, byte); }
void tx1(uint8_t byte) { host_tx(1, byte); }
int ready(unsigned n) { return bench_host[n].rx.empty() ? -1 : bench_host[n].rx.front(); }
int ready0() { return ready(0); }
int ready1() { return ready(1); }
void take0() { bench_host[0].rx.pop_front(); }
void take1() { bench_host[1].rx.pop_front(); }

}  // namespace

void bench_wire_hosts(bool with_tx1) {
  serial_host[0] = {tx0, ready0, take0};
  serial_host[1] = {with_tx1 ? tx1 : nullptr, ready1, take1};
}

void bench_reset(uint64_t smclk_ps, uint64_t aclk_ps, const Device& d) {
  io_detach_all();
  sched_clear();
  io_warn_reset();
  std::memset(memory, 0, 0x200);
  io_cpu_clock(0);
  io_time_reset();
  clock_period[CLK_MCLK] = smclk_ps;
  clock_period[CLK_SMCLK] = smclk_ps;
  clock_period[CLK_ACLK] = aclk_ps;
  for (SimTime& e : clock_epoch) e = 0;
  pin_events.clear();
  bench_wire = {};
  pin_observer = observe;
  bench_host[0] = {};
  bench_host[1] = {};
  serial_host[0] = {};
  serial_host[1] = {};
  sfr_attach(d);
  port_attach(d);
}

void bench_run_until(SimTime t) {
  for (;;) {
    const SimTime next = sched_next();
    if (next > t) break;
    io_time_advance(next);
    sched_run_due();
  }
  io_time_advance(t);
}

void bench_write8(uint16_t addr, uint8_t value) {
  const IoHandler* h = io_handler(addr);
  if (h != nullptr) {
    h->write(addr, true, value);
  } else {
    memory[addr] = value;
  }
}

void bench_write16(uint16_t addr, uint16_t value) {
  const IoHandler* h = io_handler(addr);
  if (h != nullptr) {
    h->write(addr, false, value);
  } else {
    mem_set_word(addr, value);
  }
}

uint8_t bench_read8(uint16_t addr) {
  const IoHandler* h = io_handler(addr);
  return h != nullptr ? static_cast<uint8_t>(h->read(addr, true)) : memory[addr];
}

uint16_t bench_read16(uint16_t addr) {
  const IoHandler* h = io_handler(addr);
  return h != nullptr ? h->read(addr, false) : mem_word(addr);
}

const Device& bench_f149() { return *device_find("msp430f149"); }
const Device& bench_f12x2() { return *device_find("msp430f1232"); }
