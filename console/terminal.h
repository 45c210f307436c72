// VT100-style terminal for the firmware's serial output: plain characters,
// line-end correction, form feed, cursor position, erase, autowrap, colours,
// save and restore; unknown sequences are shown as they came. Lines are 80
// columns, or the buffer width when the buffer is narrower. When standard
// output has no screen buffer, characters pass through unchanged.
#pragma once
#include <cstdint>

// Shows one byte (0-255) written by the firmware.
void term_putc(int ch);
// Reads the run of decimal digits at text into value; returns the digit count.
int scan_decimal(const char* text, uint32_t* value);

// Terminal state, global for the whole run (tests inspect and reset it).
struct TermState {
  char esc_buf[32];
  int32_t esc_len;
  uint8_t wrap_pending;
  uint8_t autowrap;
  uint8_t fg_index;
  uint8_t bg_index;
  int16_t saved_x;
  int16_t saved_y;
};
extern TermState term;
// Back to the program-start state.
void term_reset();
