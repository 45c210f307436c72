// Attaches the peripherals of the selected device.
#include "chip/chip.h"

#include "chip/mpy.h"
#include "chip/port.h"
#include "chip/timer_a.h"
#include "chip/timer_b.h"
#include "console/platform.h"
#include "mcu/io.h"

namespace {

// One row per modelled peripheral; each module's attach registers it.
struct Attach {
  PeriphId id;
  void (*attach)(const Device& d);
};
constexpr Attach attach_table[] = {
    {PER_PORTS, port_attach},  // first: it forgets the pin listeners
    {PER_MPY, mpy_attach},
    {PER_TIMER_A3, timer_a_attach},
    {PER_TIMER_B, timer_b_attach},
    {PER_COUNT, nullptr},  // end
};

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
  for (const Attach* a = attach_table; a->attach != nullptr; ++a) {
    if ((d->simulated & per_bit(a->id)) != 0) a->attach(*d);
  }
  io_active = true;
  return 0;
}
