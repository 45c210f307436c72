// Attaches the peripherals of the selected device and sets its memory map.
#include "chip/chip.h"

#include "chip/adc12.h"
#include "chip/bcs.h"
#include "chip/clock_pins.h"
#include "chip/comp_a.h"
#include "chip/flash.h"
#include "chip/mpy.h"
#include "chip/port.h"
#include "chip/sfr.h"
#include "chip/timer_a.h"
#include "chip/timer_b.h"
#include "chip/unsim.h"
#include "chip/usart.h"
#include "chip/wdt.h"
#include "console/platform.h"
#include "mcu/decode.h"
#include "mcu/engine.h"
#include "mcu/io.h"
#include "mcu/mcu.h"

namespace {

// One row per modelled peripheral; each module's attach registers it.
struct Attach {
  PeriphId id;
  void (*attach)(const Device& d);
};
constexpr Attach attach_table[] = {
    {PER_BCS, bcs_attach},     // first: the others reset on its clocks
    {PER_PORTS, port_attach},  // before the modules that listen to pins
    {PER_PORTS, clock_pins_attach},
    {PER_WDT, wdt_attach},
    {PER_FLASH, flash_attach},
    {PER_MPY, mpy_attach},
    {PER_TIMER_A3, timer_a_attach},
    {PER_TIMER_B, timer_b_attach},
    {PER_USART0, usart_attach},  // both ports: the row lists which
    {PER_ADC12, adc12_attach},
    {PER_COMP_A, comp_a_attach},
    {PER_COUNT, nullptr},  // end
};

void map_memory(const Device& d) {
  io_page_reset();
  const MemRange* ranges[] = {&d.ram, &d.info, &d.boot, &d.flash};
  constexpr PageKind kinds[] = {PAGE_RAM, PAGE_INFO, PAGE_BOOT, PAGE_FLASH};
  for (unsigned k = 0; k < 4; ++k) {
    if (ranges[k]->first <= ranges[k]->last) io_page_map(ranges[k]->first, ranges[k]->last, kinds[k]);
  }
}

}  // namespace

void chip_list_devices() {
  for (const Device* d = devices; d->name != nullptr; ++d) out_printf("%s\n", d->name);
}

int chip_select(const char* name) {
  const Device* d = device_find(name);
  if (d == nullptr) {
    err_printf("Unknown device %s; the devices are:\n", name);
    for (const Device* k = devices; k->name != nullptr; ++k) err_printf("  %s\n", k->name);
    return 1;
  }
  io_detach_all();
  device = d;
  io_active = true;
  // Every device of the table is an F1xx: its instructions take the
  // family's cycles, and code decoded before counts again.
  cycle_model = CYCLES_F1XX;
  cpu_code_changed();
  map_memory(*d);
  sfr_attach(*d);
  for (const Attach* a = attach_table; a->attach != nullptr; ++a) {
    if ((d->simulated & per_bit(a->id)) != 0) a->attach(*d);
  }
  unsim_attach(*d);
  return 0;
}

void chip_deselect() {
  io_detach_all();
  device = nullptr;
  io_active = false;
  cycle_model = CYCLES_PLAIN;
  cpu_code_changed();
  page_fast_update();
}

const char* chip_vector_source(unsigned vector) {
  static constexpr const char* names[IS_COUNT] = {
      "NMI",          "Watchdog",     "Timer_A CCR0", "Timer_A CCR1-2/TAIV", "Timer_B CCR0",
      "Timer_B CCR1-6/TBIV", "USART0 receive", "USART0 transmit", "USART1 receive",
      "USART1 transmit", "Port 1", "Port 2", "ADC", "Comparator_A", "DAC12/DMA"};
  if (vector == IRQ_RESET) return "reset";
  if (device == nullptr) return "unused";
  for (unsigned s = 0; s < IS_COUNT; ++s) {
    if (device->vector[s] == static_cast<int8_t>(vector)) return names[s];
  }
  return "unused";
}
