// Key decoder: turns the bytes that a terminal sends for key presses into key
// events. Pure: bytes and the time in milliseconds go in, events come out.
//
//   printable byte            that character
//   0x01-0x1A, 0x1C-0x1F      that control character with Ctrl held
//                             (8, 9 and 13 without Ctrl); 0x00 nothing
//   0x7F                      character 8
//   ESC alone                 character 27, once KD_ESC_TIMEOUT_MS pass
//   ESC [ A-D / H / F, ESC O A-D / H / F / P-S, ESC [ n ~,
//   ESC [ [ A-E (Linux console F1-F5)
//                             cursor, editing and function keys
//   ESC [ 1 ; m X, ESC [ n ; m ~   the same key; m of 5-8 means Ctrl held
//   ESC [ a-d, ESC [ n $      (rxvt Shift forms) the same key
//   ESC O a-d, ESC [ n ^ / @  (rxvt Ctrl forms) the same key with Ctrl
//   ESC [ Z (Shift+Tab)       Tab, character 9
//   ESC O M / X / j-y         (keypad in application mode) its character
//   ESC + another key         that key (Alt adds nothing); with esc_key set,
//                             the ESC key, then that key
//   UTF-8                     its code page 437 byte, if it has one
//   any other sequence        nothing
#pragma once
#include <cstdint>

#include "console/platform.h"

constexpr uint32_t KD_ESC_TIMEOUT_MS = 25;

// Virtual-key codes of the keys without a character.
constexpr uint16_t KEY_VK_BACK = 0x08, KEY_VK_TAB = 0x09, KEY_VK_RETURN = 0x0D, KEY_VK_ESCAPE = 0x1B, KEY_VK_SPACE = 0x20;
constexpr uint16_t KEY_VK_PRIOR = 0x21, KEY_VK_NEXT = 0x22, KEY_VK_END = 0x23, KEY_VK_HOME = 0x24;
constexpr uint16_t KEY_VK_LEFT = 0x25, KEY_VK_UP = 0x26, KEY_VK_RIGHT = 0x27, KEY_VK_DOWN = 0x28;
constexpr uint16_t KEY_VK_INSERT = 0x2D, KEY_VK_DELETE = 0x2E, KEY_VK_F1 = 0x70;

struct KeyDecoder {
  uint8_t state;
  uint8_t len;          // parameter bytes held
  bool overflow;        // the sequence is longer than any that is known
  char params[16];
  uint8_t utf8_left;    // continuation bytes still to come
  uint32_t code_point;
  uint32_t min_code_point;
  uint32_t since;       // time of the sequence's first byte
  // Input from a pipe or file, where no one holds Alt: an ESC that does not
  // begin a sequence is the ESC key, and the byte after it counts on its own.
  bool esc_key;
};

// Events that one call produced, in order.
struct KeyEvents {
  InputEvent ev[4];
  int n;
};

void kd_reset(KeyDecoder* d);
// One byte received at time now (ms); appends its events to out.
void kd_feed(KeyDecoder* d, uint8_t byte, uint32_t now, KeyEvents* out);
// Ends a sequence that has waited KD_ESC_TIMEOUT_MS or longer (ESC alone).
void kd_tick(KeyDecoder* d, uint32_t now, KeyEvents* out);
// True while the decoder holds the start of a sequence.
bool kd_waiting(const KeyDecoder* d);

// A key press with character ch (virtual-key code as a keyboard gives it).
InputEvent kd_char_event(uint8_t ch, bool ctrl = false);
// A key press without a character.
InputEvent kd_vk_event(uint16_t vk, bool ctrl = false);

// A console key record (press or release, virtual-key code, the UTF-16 unit
// it produced, modifier bits): the character in code page 437 (0 when it has
// none there), only the Ctrl bits kept, and ESC as character 27 also where the
// console leaves it without one.
InputEvent kd_key_record(bool down, uint16_t vk, uint32_t code_point, uint32_t ctrl_state);
