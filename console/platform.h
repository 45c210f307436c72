// Console and clock operations of the host: the only code that touches the
// terminal, the standard streams and the clock. Two backends implement it,
// chosen at link time: posix.cpp for the program, memory.cpp for tests.
//
// Output: every byte for standard output or standard error goes through
// con_write_out / con_write_err (or the printf wrappers). When standard output
// is a terminal, the bytes drive a screen-buffer model that a renderer draws on
// the terminal; otherwise they pass through unchanged. After the window
// changes size, or when the program goes on after a stop, the terminal is
// repainted whole from the model.
//
// Screen buffer: con_info / con_set_cursor / con_fill / con_set_attr act on the
// model. They fail (non-zero) when standard output is not a terminal or when
// the handle is not console_out.
//
// Input: con_open_input enters raw mode (when standard input is a terminal) and
// returns console_in; con_close_input restores the terminal. Events are peeked
// and read one at a time and never wait.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- clock ----------------------------------------------------------------

// Milliseconds of a monotonic clock, truncated to 32 bits; only differences count.
uint32_t clk_tick_ms();
// Pauses about ms milliseconds; pending output is flushed first.
void clk_sleep_ms(uint32_t ms);
// Pauses at most about ms milliseconds, less when an input event comes (or
// is already there, or a stop signal arrives); pending output is flushed
// first. Without open input, or after its end, the same as clk_sleep_ms.
void clk_wait_input_ms(uint32_t ms);

// ---- handles --------------------------------------------------------------

using ConHandle = int;
constexpr ConHandle CON_INVALID = -1;

// Standard input and output of the console, CON_INVALID until opened.
extern ConHandle console_in;
extern ConHandle console_out;

// Returns the standard input handle; puts a terminal in raw mode.
ConHandle con_open_input();
// Returns the standard output handle.
ConHandle con_open_output();
// Restores the terminal's input settings; the handle is invalid afterwards.
void con_close_input(ConHandle h);

// ---- output ---------------------------------------------------------------

void con_write_out(const char* bytes, size_t n);
void con_write_err(const char* bytes, size_t n);
// Sends output that the layer holds back; done by itself before input, sleep
// and exit.
void con_flush();

// printf-style wrappers; no length limit.
void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_vprintf(const char* fmt, va_list ap);
void out_putc(int ch);

// ---- screen buffer --------------------------------------------------------

// Coordinates are 0-based, column x and row y of the buffer.
struct ScreenInfo {
  int16_t width;    // buffer width: min(80, terminal columns)
  int16_t height;   // buffer height: terminal rows
  int16_t cursor_x;
  int16_t cursor_y;
  int16_t top;      // first row of the window (always 0 here)
  int16_t bottom;   // last row of the window
};

// Attribute bits: 0x01 blue, 0x02 green, 0x04 red foreground; 0x10, 0x20,
// 0x40 the same for the background.
int con_info(ConHandle h, ScreenInfo* info);          // 0 on success
int con_set_cursor(ConHandle h, int x, int y);        // refused outside the buffer
int con_fill(ConHandle h, uint8_t code, uint32_t count, int x, int y);
int con_set_attr(ConHandle h, uint16_t attr);

// ---- input ----------------------------------------------------------------

constexpr uint16_t CON_KEY_EVENT = 1;     // other values: non-key events
constexpr uint32_t CON_RIGHT_CTRL = 0x0004;
constexpr uint32_t CON_LEFT_CTRL = 0x0008;

struct InputEvent {
  uint16_t type;        // CON_KEY_EVENT or another event kind
  uint8_t key_down;     // non-zero for a press
  uint16_t vk;          // virtual-key code
  uint8_t ch;           // character in code page 437, 0 when the key has none
  uint32_t ctrl_state;  // CON_RIGHT_CTRL / CON_LEFT_CTRL
};

// Copies the next pending event without removing it; returns 0 or 1.
int con_peek_input(ConHandle h, InputEvent* ev);
// Copies and removes the next pending event; returns 0 or 1.
int con_read_input(ConHandle h, InputEvent* ev);
// True once no further key can come: end of non-terminal input, or a
// terminating signal. A signal also queues Ctrl-X, so a run ends as if typed.
bool con_input_ended();
// The stop signal that arrived while input was open, by its POSIX number
// (SIGHUP 1, SIGINT 2, SIGTERM 15), or 0 when none came. A host without
// signals gives its own stop requests these numbers: Ctrl-C and Ctrl-Break
// 2, a closed console window 1, logoff and shutdown 15.
int con_stop_signal();
