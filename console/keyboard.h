// Keyboard input: key codes from console input events, the VT strings sent to
// the firmware for keys without a character, and the debugger's echoed
// hexadecimal entry.
//
// Key codes: 0 no key press; a character as a signed 8-bit value (ESC and
// Ctrl-C both 3); 0x100 + virtual-key code for a key without a character,
// 0x300 + code with Ctrl held.
#pragma once
#include <cstdint>

int key_available();
int key_read();
// The string sent for an extended key code (0x100 or more), or null.
const char* key_sequences(int code);
// Waits for up to count hexadecimal digits (echoed; count above 7 is taken as
// 7, so the number always fits); Enter ends early. Returns the number, or -1
// when ESC or Ctrl-C cancels or no key can come any more.
int read_number(int count);
