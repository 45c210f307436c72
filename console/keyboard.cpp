#include "console/keyboard.h"

#include "console/platform.h"

namespace {

constexpr int CODE_EXTENDED = 0x100;
constexpr int CODE_CTRL = 0x200;
constexpr uint32_t READ_POLL_MS = 50;
// More digits would not fit a non-negative int.
constexpr int READ_MAX_DIGITS = 7;

struct KeySequence {
  uint8_t vk;
  const char* plain;
  const char* with_ctrl;
};

// Strings sent to the firmware for keys without a character.
constexpr KeySequence key_table[] = {
    {0x21, "\x1b[5~", "\x1b[5~"},    // Page Up
    {0x22, "\x1b[6~", "\x1b[6~"},    // Page Down
    {0x23, "\x1b[4~", "\x1b[4~"},    // End
    {0x24, "\x1b[1~", "\x1b[1~"},    // Home
    {0x25, "\x1b[D", "\x1bOD"},      // Left
    {0x26, "\x1b[A", "\x1b[A"},      // Up
    {0x27, "\x1b[C", "\x1bOC"},      // Right
    {0x28, "\x1b[B", "\x1b[B"},      // Down
    {0x2D, "\x1b[2~", "\x1b[2~"},    // Insert
    {0x2E, "\x7f", "\x7f"},          // Delete: DEL, not a sequence
    {0x70, "\x1b[11~", "\x1b[11~"},  // F1
    {0x71, "\x1b[12~", "\x1b[12~"},  // F2
    {0x72, "\x1b[13~", "\x1b[13~"},  // F3
    {0x73, "\x1b[14~", "\x1b[14~"},  // F4
    {0x74, "\x1b[15~", "\x1b[15~"},  // F5
    {0x75, "\x1b[17~", "\x1b[17~"},  // F6 (16 is skipped)
    {0x76, "\x1b[18~", "\x1b[18~"},  // F7
    {0x77, "\x1b[19~", "\x1b[19~"},  // F8
    {0x78, "\x1b[20~", "\x1b[20~"},  // F9
    {0x79, "\x1b[21~", "\x1b[21~"},  // F10
    {0x7A, "\x1b[23~", "\x1b[23~"},  // F11 (22 is skipped)
    {0x7B, "\x1b[24~", "\x1b[24~"},  // F12
};

// The last event peeked or read, and how many that call returned.
InputEvent input_event;
uint32_t event_count = 0;

bool is_press(const InputEvent& ev) { return ev.type == CON_KEY_EVENT && ev.key_down != 0; }

int press_code(const InputEvent& ev, bool ctrl_mark) {
  if (ev.ch != 0) return ev.ch == 27 ? 3 : static_cast<int8_t>(ev.ch);
  int code = CODE_EXTENDED + (ev.vk & 0xFF);
  if (ctrl_mark && (ev.ctrl_state & (CON_LEFT_CTRL | CON_RIGHT_CTRL))) code += CODE_CTRL;
  return code;
}

int hex_digit(int k) {
  if (k >= '0' && k <= '9') return k - '0';
  if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
  if (k >= 'A' && k <= 'F') return k - 'A' + 10;
  return -1;
}

}  // namespace

int key_available() {
  event_count = static_cast<uint32_t>(con_peek_input(console_in, &input_event));
  if (event_count == 0) return 0;
  if (is_press(input_event)) return press_code(input_event, false);
  event_count = static_cast<uint32_t>(con_read_input(console_in, &input_event));
  return 0;
}

int key_read() {
  event_count = static_cast<uint32_t>(con_peek_input(console_in, &input_event));
  if (event_count == 0) return 0;
  event_count = static_cast<uint32_t>(con_read_input(console_in, &input_event));
  if (event_count == 0 || !is_press(input_event)) return 0;
  return press_code(input_event, true);
}

const char* key_sequences(int code) {
  if (code < CODE_EXTENDED) return nullptr;
  const int vk = code & 0xFF;
  for (const KeySequence& k : key_table)
    if (k.vk == vk) return (code & CODE_CTRL) ? k.with_ctrl : k.plain;
  return nullptr;
}

int read_number(int count) {
  int value = 0;
  int remaining = count < READ_MAX_DIGITS ? count : READ_MAX_DIGITS;
  while (remaining > 0) {
    if (!key_available()) {
      if (con_input_ended()) return -1;
      clk_sleep_ms(READ_POLL_MS);
      continue;
    }
    const int k = key_read();
    if (k == 3) return -1;
    if (k == 13) return value;
    const int d = hex_digit(k);
    if (d < 0) continue;
    out_putc(d < 10 ? '0' + d : 'A' + d - 10);
    value = value * 16 + d;
    --remaining;
  }
  return value;
}
