#include "host/host.h"

#include <cstring>
#include <string>
#include <vector>

#include "chip/device.h"
#include "chip/pins.h"
#include "console/file.h"
#include "console/platform.h"
#include "host/duration.h"
#include "host/stimulus.h"
#include "host/uart1.h"

char* vcd_path = nullptr;
char* pins_path = nullptr;
char* sim_time_text = nullptr;
char* uart1_text = nullptr;
SimTime sim_time_limit = 0;
Uart1Choice uart1_choice{UART1_NONE, 0, nullptr};

namespace {

// Refuses an output path that names one of the inputs: a typo must not
// overwrite the firmware.
int check_output(const char* option, const char* path, const char* what, const std::vector<const char*>& inputs) {
  for (const char* in : inputs) {
    if (in != nullptr && file_same(path, in)) {
      err_printf("%s %s: that is the %s; it stays as it is.\n", option, file_shown(path).c_str(), what);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int host_check(const char* image, const char* init) {
  const bool device_mode = device != nullptr;
  sim_time_limit = 0;
  if (sim_time_text != nullptr) {
    const char* why = nullptr;
    SimTime t = 0;
    const size_t len = std::strlen(sim_time_text);
    if (duration_parse(sim_time_text, len, &t, &why) != 0) {
      err_printf("--time %s: the duration %s.\n", file_shown(sim_time_text).c_str(), why);
      return 1;
    }
    if (t == 0) {
      err_printf("--time %s: the duration must be more than 0.\n", file_shown(sim_time_text).c_str());
      return 1;
    }
    sim_time_limit = t;
  }
  const struct {
    const char* option;
    const char* text;
  } needs_device[] = {{"--vcd", vcd_path}, {"--pins", pins_path}, {"--uart1", uart1_text}};
  for (const auto& n : needs_device) {
    if (n.text != nullptr && !device_mode) {
      err_printf("%s needs a device: select one with -m.\n", n.option);
      return 1;
    }
  }
  if (pins_path != nullptr && stim_load(pins_path, device->ports < PIN_PORTS ? device->ports : PIN_PORTS) != 0) return 1;
  const std::vector<const char*> inputs = {image, init, pins_path};
  if (vcd_path != nullptr) {
    if (file_check_writable(vcd_path, "VCD file") != 0) return 1;
    if (check_output("--vcd", vcd_path, "firmware image or an input file", inputs) != 0) return 1;
  }
  uart1_choice = Uart1Choice{UART1_NONE, 0, nullptr};
  if (uart1_text != nullptr) {
    if ((device->peripherals & per_bit(PER_USART1)) == 0) {
      err_printf("--uart1: the %s has no USART1.\n", device->name);
      return 1;
    }
    if (uart1_parse(uart1_text, &uart1_choice) != 0) return 1;
    if (uart1_choice.kind == UART1_FILE) {
      if (check_output("--uart1", uart1_text, "firmware image or an input file", inputs) != 0) return 1;
      if (vcd_path != nullptr && file_same(uart1_text, vcd_path)) {
        err_printf("--uart1 %s: the VCD file is written there.\n", file_shown(uart1_text).c_str());
        return 1;
      }
    }
  }
  if (vcd_path != nullptr && uart1_choice.kind == UART1_FILE && std::strcmp(vcd_path, uart1_text) == 0) {
    err_printf("--uart1 %s: the VCD file is written there.\n", file_shown(uart1_text).c_str());
    return 1;
  }
  return 0;
}

uint64_t host_time_cycles(uint32_t frequency) {
  if (sim_time_limit == 0) return 0;
  // ceil(limit * f / 10^12) in 64 bits (no 128-bit type on every host):
  // limit = q * 10^12 + r and r = rh * 10^6 + rl, so that no product passes
  // about 2^52 while limit stays below DURATION_MAX.
  constexpr uint64_t M = 1000000;
  const uint64_t f = frequency;
  const uint64_t q = sim_time_limit / PS_PER_S, r = sim_time_limit % PS_PER_S;
  const uint64_t x = (r / M) * f, y = (r % M) * f;
  const uint64_t low = (x % M) * M + y;
  const uint64_t c = q * f + x / M + (low + PS_PER_S - 1) / PS_PER_S;
  return c == 0 ? 1 : c;
}
