// The key decoder on arbitrary terminal byte streams with time steps, and the
// key codes that the decoded events give through key_read.
//
// Input: four bytes of start time (so the millisecond clock can wrap; its
// lowest bit picks the decoder of piped input), then
// pairs of a received byte and a step: the step's low six bits advance the
// clock in ms, bit 0x80 lets the time-out check run before the byte.
#include <cstring>

#include "console/keyboard.h"
#include "console/keydecode.h"
#include "console/memcon.h"
#include "fuzz/fuzz_util.h"

namespace {

constexpr int EVENT_ROOM = sizeof(KeyEvents{}.ev) / sizeof(InputEvent);

void check_events(const KeyEvents& out) {
  // A full array could have dropped an event.
  FUZZ_CHECK(out.n >= 0 && out.n < EVENT_ROOM);
  for (int i = 0; i < out.n; ++i) {
    const InputEvent& ev = out.ev[i];
    FUZZ_CHECK(ev.type == CON_KEY_EVENT && ev.key_down == 1);
    FUZZ_CHECK(ev.ctrl_state == 0 || ev.ctrl_state == CON_LEFT_CTRL);
    FUZZ_CHECK(ev.ch != 0 || ev.vk != 0);
    memcon_push_event(ev);
  }
}

void check_decoder(const KeyDecoder& d) {
  FUZZ_CHECK(d.len <= sizeof d.params);
  FUZZ_CHECK(d.utf8_left <= 3);
  // Whatever it holds ends once the time-out has passed.
  KeyDecoder later = d;
  KeyEvents out{};
  kd_tick(&later, d.since + KD_ESC_TIMEOUT_MS, &out);
  FUZZ_CHECK(!kd_waiting(&later));
  FUZZ_CHECK(out.n <= 1);
}

// Every key code that the queued events give is one that key_read may return,
// and every key without a character has a string for the firmware.
void drain_key_codes() {
  while (memcon_pending_input() > 0) {
    const int code = key_read();
    if (code >= 0x100) {
      FUZZ_CHECK((code & ~0x2FF) == 0x100);
      FUZZ_CHECK(key_sequences(code) != nullptr);
    } else {
      FUZZ_CHECK(code >= -128 && code <= 127 && code != 0 && code != 27);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t now;
  std::memcpy(&now, data, sizeof now);
  memcon_reset(false);
  console_in = con_open_input();

  KeyDecoder d;
  kd_reset(&d);
  d.esc_key = (now & 1) != 0;  // the decoder of piped input
  for (size_t i = 4; i + 1 < size; i += 2) {
    const uint8_t byte = data[i], step = data[i + 1];
    now += step & 0x3F;
    KeyEvents out{};
    if (step & 0x80) {
      kd_tick(&d, now, &out);
      check_events(out);
      out = KeyEvents{};
    }
    kd_feed(&d, byte, now, &out);
    check_events(out);
    check_decoder(d);
    drain_key_codes();
  }
  KeyEvents out{};
  kd_tick(&d, now + KD_ESC_TIMEOUT_MS, &out);
  check_events(out);
  FUZZ_CHECK(!kd_waiting(&d));
  drain_key_codes();
  return 0;
}
