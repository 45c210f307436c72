// In-memory console: the test backend of the platform layer. Tests script the
// input events, set the clock, and inspect the screen model and the captured
// text of both standard streams.
#pragma once
#include <cstdint>
#include <string>

#include "console/platform.h"

struct MemCell {
  uint8_t ch;    // byte shown (0 shows blank)
  uint8_t attr;  // console attribute
};

// Starts afresh: empty output, empty input, clock at 0, handles closed.
// terminal: standard output (and standard error, the same terminal) drive a
// screen model of cols x rows cells with the cursor at (0, 0) and attribute
// 0x07; otherwise the screen-buffer calls fail and output passes through.
void memcon_reset(bool terminal, int cols = 80, int rows = 25);

// Input. Keys go to the back of the queue.
void memcon_push_event(const InputEvent& ev);
void memcon_push_char(char ch);                 // key press with that character
void memcon_push_text(const char* text);        // one key press per byte
void memcon_push_vk(uint16_t vk, bool ctrl = false);  // key without a character
void memcon_end_input();                        // no key comes after the queue
// A stop signal arrives (as SIGINT 2, SIGTERM 15, SIGHUP 1): from now on the
// input gives Ctrl-X and con_stop_signal reports sig.
void memcon_stop_signal(int sig);
size_t memcon_pending_input();

// Output captured since the last reset or take, as the bytes written.
std::string memcon_take_out();
std::string memcon_take_err();

// Screen model (terminal mode only).
MemCell memcon_cell(int x, int y);
std::string memcon_row(int y);                  // cell bytes of a row, 0 as ' ', trailing blanks trimmed
ScreenInfo memcon_info();
uint16_t memcon_attr();                         // attribute for the next character

// Clock: the tick count advances only through memcon_advance and sleeps.
void memcon_advance(uint32_t ms);
uint64_t memcon_slept_ms();                     // total of all sleeps
uint32_t memcon_sleep_calls();
