#include "tests/chip/core_fixture.h"

#include <cstring>

#include "app/driver.h"
#include "chip/chip.h"
#include "chip/sfr.h"
#include "console/memcon.h"
#include "mcu/engine.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

TpSource sources[2];
unsigned source_count = 0;
std::vector<TpAccept> accepts;
unsigned sleep_calls = 0;

// A source on the NMI vector also needs NMIIE, as the chip's NMI sources
// need their IE1 bits.
void recompute() {
  for (unsigned k = 0; k < source_count; ++k) {
    const uint8_t bit = static_cast<uint8_t>(1u << k);
    const bool nmi_ok = sources[k].vector != IRQ_NMI || (memory[SFR_IE1] & SFR_NMIIE) != 0;
    irq_line(sources[k].vector, bit, (memory[TP_FLAGS] & memory[TP_ENABLE] & bit) != 0 && nmi_ok);
  }
}

void post_next() {
  SimTime next = SIM_NEVER;
  for (unsigned k = 0; k < source_count; ++k) next = sources[k].first < next ? sources[k].first : next;
  if (next == SIM_NEVER) {
    sched_cancel(EV_HOST);
  } else {
    sched_post(EV_HOST, next);
  }
}

void tp_event() {
  const SimTime now = sim_now();
  for (unsigned k = 0; k < source_count; ++k) {
    if (sources[k].first > now) continue;
    memory[TP_FLAGS] |= static_cast<uint8_t>(1u << k);
    sources[k].first = sources[k].period != 0 ? sources[k].first + sources[k].period : SIM_NEVER;
  }
  recompute();
  post_next();
}

void tp_accept(unsigned vector) {
  for (unsigned k = 0; k < source_count; ++k) {
    if (sources[k].vector == vector && sources[k].auto_clear) memory[TP_FLAGS] &= static_cast<uint8_t>(~(1u << k));
  }
  recompute();
  accepts.push_back({vector, cycles, reg[SP]});
}

unsigned read_calls = 0;
uint16_t tp_read(uint16_t addr, bool) {
  ++read_calls;
  return memory[addr];
}
void tp_write(uint16_t addr, bool byte, uint16_t value) {
  memory[addr] = static_cast<uint8_t>(value);
  if (!byte) memory[addr + 1] = static_cast<uint8_t>(value >> 8);
  recompute();
}

void tp_reset(int) {
  memory[TP_ENABLE] = memory[TP_FLAGS] = 0;
  recompute();
}
void tp_sleep() { ++sleep_calls; }

constexpr IoHandler tp_handler = {"TEST", IO_8, tp_read, tp_write};
constexpr Peripheral tp_peripheral = {"TEST", tp_reset, nullptr, nullptr, tp_sleep};

}  // namespace

void core_setup(const char* device_name) {
  memcon_reset(false);
  std::memset(memory, 0, 0x1000);
  std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
  std::memset(reg, 0, sizeof reg);
  cycles = 0;
  run_deadline = UINT64_MAX;
  run_unpaced = 1;
  source_count = 0;
  accepts.clear();
  sleep_calls = 0;
  chip_select(device_name);
  io_detach_all();
  sfr_attach(*device);
  sfr_on_change(recompute);
  io_attach(&tp_peripheral);
  io_map(TP_ENABLE, TP_FLAGS, &tp_handler);
  sched_handler(EV_HOST, tp_event);
  for (unsigned v = 0; v < IRQ_VECTORS - 1; ++v) irq_on_accept(v, tp_accept);
  io_cpu_clock(TEST_CYCLE_PS);
  io_reset = mcu_device_reset;
  core_power_on();
  memcon_take_out();
}

void core_power_on() {
  io_time_reset();
  mcu_device_reset(RESET_POR);
  cpu_code_changed();
  cpu_disrupted = 0;
}

void tp_sources(const std::vector<TpSource>& list, bool enable) {
  source_count = 0;
  for (const TpSource& s : list) sources[source_count++] = s;
  memory[TP_ENABLE] = enable ? static_cast<uint8_t>((1u << source_count) - 1) : 0;
  recompute();
  post_next();
}

const std::vector<TpAccept>& tp_accepts() { return accepts; }
unsigned tp_sleep_calls() { return sleep_calls; }
unsigned tp_read_calls() { return read_calls; }

void core_words(uint16_t addr, const std::vector<uint16_t>& words) {
  for (uint16_t w : words) {
    mem_set_word(addr, w);
    addr = static_cast<uint16_t>(addr + 2);
  }
  cpu_code_changed();
}

void core_vector(unsigned vector, uint16_t handler) { core_words(irq_vector_address(vector), {handler}); }

int core_run_until(SimTime until, bool step) {
  for (int guard = 0; guard < 10000000 && sim_now() < until; ++guard) {
    int result = 0;
    run_device(step ? 1 : 1000, step, &result);
    if (result != 0) return result;
  }
  return 0;
}
