// Windows console backend: the screen model painted with console cell writes
// (no VT output), key records through the key decoder's tables, pass-through
// output for pipes and files, a reader thread for input that is not a
// console, and the console's modes put back on every way out.
//
// The cursor that wine's console reports at start is not where the terminal
// shows it; under wine the first output therefore starts on the window's last
// row, as on a terminal that does not answer where its cursor is.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/keydecode.h"
#include "console/keyqueue.h"
#include "console/platform.h"
#include "console/render.h"
#include "console/screen.h"

ConHandle console_in = CON_INVALID;
ConHandle console_out = CON_INVALID;

namespace {

constexpr size_t FLUSH_AT = 64 * 1024;
constexpr size_t PIPE_AHEAD = 64 * 1024;   // bytes the reader thread holds at most
constexpr uint64_t SIZE_CHECK_MS = 100;    // how often the window size is read
constexpr DWORD CLOSE_WAIT_MS = 4000;      // the system ends us 5 s after a close
constexpr int FIRST_READ_WAIT_MS = 200;    // for the reader's first bytes

// Input from a pipe or a file, read by a thread because a pipe cannot be
// polled everywhere (wine's pipes fail PeekNamedPipe).
struct PipeReader {
  std::mutex lock;
  std::condition_variable room;
  std::condition_variable read_once;  // the first read returned
  std::string bytes;
  bool first = false;
  bool done = false;
  bool started = false;
  HANDLE thread = nullptr;
};

struct WinConsole {
  bool ready = false;
  bool exited = false;
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE err = INVALID_HANDLE_VALUE;
  bool out_console = false;   // standard output drives the screen model
  bool err_model = false;     // standard error is the same console
  bool err_console = false;   // standard error is a console outside the model
  std::string out_buf;        // pass-through bytes for standard output
  std::string err_buf;        // bytes for standard error outside the model
  bool in_console = false;
  bool in_raw = false;
  DWORD saved_in_mode = 0;
  DWORD saved_out_mode = 0;
  bool out_mode_saved = false;
  UINT saved_cp = 0;
  UINT saved_out_cp = 0;
  WORD saved_attr = SCR_DEFAULT_ATTR;
  CONSOLE_CURSOR_INFO saved_cursor{};
  bool console_saved = false;
  bool timer_set = false;
  KeyQueue keys;               // the decoder serves input that is not a console
  uint64_t last_poll = ~0ull;
  uint64_t last_size_check = 0;
  LARGE_INTEGER freq{};
};

WinConsole wc;
// Never destroyed: the reader thread may still wake up while the process ends.
PipeReader& pipe_in = *new PipeReader;

// Where the model sits in the console's buffer, and what differs from it.
struct Painter {
  int left = 0;                 // buffer column of model column 0
  int top = 0;                  // buffer row of model row 0
  // Per model row, the columns that changed (lo > hi: none). Cells that the
  // model never wrote keep what the console showed before the run.
  std::vector<int16_t> lo, hi;
  bool all = false;
  uint32_t scrolls = 0;         // model scrolls not yet done on the console
  bool beep = false;
  bool pending = true;          // anything at all to paint
  int cursor_x = -1, cursor_y = -1;  // cursor as last set on the console
  CONSOLE_SCREEN_BUFFER_INFO info{};  // the console as last read
};
Painter pt;

std::atomic<int> stop_signal{0};     // the control event that ends the run, or 0
std::atomic<uint64_t> stop_ms{0};
std::atomic<bool> input_open{false};
std::atomic<bool> exiting{false};
std::atomic<bool> restored{false};

uint64_t now_ms() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  if (wc.freq.QuadPart == 0) QueryPerformanceFrequency(&wc.freq);
  return static_cast<uint64_t>(c.QuadPart / wc.freq.QuadPart * 1000 +
                               c.QuadPart % wc.freq.QuadPart * 1000 / wc.freq.QuadPart);
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool is_console(HANDLE h, DWORD* mode) {
  DWORD m = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &m)) return false;
  if (mode) *mode = m;
  return true;
}

void write_all(HANDLE h, const char* p, size_t n) {
  while (n > 0) {
    DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return;  // nowhere to write: dropped
    p += done;
    n -= done;
  }
}

void send(HANDLE h, std::string& buf) {
  if (buf.empty()) return;
  write_all(h, buf.data(), buf.size());
  buf.clear();
}

bool window_of(CONSOLE_SCREEN_BUFFER_INFO* info) { return GetConsoleScreenBufferInfo(wc.out, info) != 0; }

void window_size(const CONSOLE_SCREEN_BUFFER_INFO& info, int* cols, int* rows) {
  *cols = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (*cols < 1) *cols = 80;
  if (*rows < 1) *rows = 25;
}

// ---- painting the model on the console ------------------------------------

void mark_all() {
  pt.all = true;
  pt.pending = true;
  pt.scrolls = 0;
  pt.cursor_x = pt.cursor_y = -1;
}

void clear_marks() {
  pt.lo.assign(static_cast<size_t>(scr.height), INT16_MAX);
  pt.hi.assign(static_cast<size_t>(scr.height), -1);
}

void mark_cells(int y, int x0, int x1) {
  if (y < 0 || static_cast<size_t>(y) >= pt.lo.size()) return;
  size_t r = static_cast<size_t>(y);
  if (x0 < pt.lo[r]) pt.lo[r] = static_cast<int16_t>(x0);
  if (x1 > pt.hi[r]) pt.hi[r] = static_cast<int16_t>(x1);
  pt.pending = true;
}

// The console scrolls as the model did, by line feeds written on the model's
// last row: the console then keeps the rows that go out at the top as its
// history, and moves its window down while the buffer has rows below it
// (wine's console passes them to its terminal as line feeds, too).
void paint_scrolls() {
  int n = static_cast<int>(pt.scrolls < static_cast<uint32_t>(scr.height) ? pt.scrolls : scr.height);
  pt.scrolls = 0;
  if (n <= 0) return;
  SetConsoleCursorPosition(wc.out, COORD{static_cast<SHORT>(pt.left), static_cast<SHORT>(pt.top + scr.height - 1)});
  std::wstring feeds(static_cast<size_t>(n), L'\n');
  DWORD done;
  WriteConsoleW(wc.out, feeds.data(), static_cast<DWORD>(feeds.size()), &done, nullptr);
  pt.cursor_x = pt.cursor_y = -1;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (window_of(&info)) {
    pt.info = info;
    int top = info.dwCursorPosition.Y - (scr.height - 1);
    pt.top = top > 0 ? top : 0;
  }
}

// Model rows from..to, columns x0..x1, in one cell write.
void paint_cells(int from, int to, int x0, int x1) {
  int w = x1 - x0 + 1;
  std::vector<CHAR_INFO> cells(static_cast<size_t>(w) * (to - from + 1));
  size_t i = 0;
  for (int y = from; y <= to; ++y)
    for (int x = x0; x <= x1; ++x) {
      ScreenCell c = scr_cell(x, y);
      cells[i].Char.UnicodeChar = c.ch == 0 ? L' ' : static_cast<WCHAR>(cp437_code_point(c.ch));
      cells[i].Attributes = c.attr;
      ++i;
    }
  SMALL_RECT region{static_cast<SHORT>(pt.left + x0), static_cast<SHORT>(pt.top + from),
                    static_cast<SHORT>(pt.left + x1), static_cast<SHORT>(pt.top + to)};
  WriteConsoleOutputW(wc.out, cells.data(), COORD{static_cast<SHORT>(w), static_cast<SHORT>(to - from + 1)},
                      COORD{0, 0}, &region);
}

// A new window size, or the first look at it.
void take_window(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  pt.info = info;
  int cols, rows;
  window_size(info, &cols, &rows);
  pt.left = info.srWindow.Left;
  pt.top = info.srWindow.Top;
  if (scr.active && (cols != scr.cols || rows != scr.height)) scr_resize(cols, rows);
  clear_marks();
}

void check_window(bool now) {
  if (!wc.out_console || !scr.active) return;
  uint64_t t = now_ms();
  if (!now && t - wc.last_size_check < SIZE_CHECK_MS) return;
  wc.last_size_check = t;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window_of(&info)) return;
  int cols, rows;
  window_size(info, &cols, &rows);
  if (cols != scr.cols || rows != scr.height) {
    take_window(info);
    mark_all();  // a new size: the whole window again, from the model
  } else {
    pt.info.dwSize = info.dwSize;
  }
}

void paint() {
  if (!wc.out_console || !scr.active) return;
  check_window(false);
  if (!pt.pending && scr.cursor_x == pt.cursor_x && scr.cursor_y == pt.cursor_y) return;
  pt.pending = false;
  if (pt.lo.size() != static_cast<size_t>(scr.height)) clear_marks();
  if (pt.all) {
    pt.all = false;
    pt.scrolls = 0;
    paint_cells(0, scr.height - 1, 0, scr.width - 1);
  } else {
    paint_scrolls();
    for (int y = 0; y < scr.height; ++y) {
      size_t r = static_cast<size_t>(y);
      if (pt.lo[r] <= pt.hi[r]) paint_cells(y, y, pt.lo[r], pt.hi[r]);
    }
  }
  clear_marks();
  if (pt.beep) {
    pt.beep = false;
    DWORD done;
    WriteConsoleA(wc.out, "\a", 1, &done, nullptr);
  }
  if (scr.cursor_x != pt.cursor_x || scr.cursor_y != pt.cursor_y) {
    SetConsoleCursorPosition(wc.out, COORD{static_cast<SHORT>(pt.left + scr.cursor_x),
                                           static_cast<SHORT>(pt.top + scr.cursor_y)});
    pt.cursor_x = scr.cursor_x;
    pt.cursor_y = scr.cursor_y;
  }
}

// ---- restore ----------------------------------------------------------------

// Modes, code pages, colours and cursor as they were; the cursor stays after
// the model's text. Safe to call from the control handler's thread.
void restore_console() {
  if (restored.exchange(true)) return;
  if (wc.in_raw) SetConsoleMode(wc.in, wc.saved_in_mode);
  if (wc.console_saved) {
    SetConsoleTextAttribute(wc.out, wc.saved_attr);
    SetConsoleCursorInfo(wc.out, &wc.saved_cursor);
    if (wc.out_mode_saved) SetConsoleMode(wc.out, wc.saved_out_mode);
  }
  if (wc.saved_out_cp) SetConsoleOutputCP(wc.saved_out_cp);
  if (wc.saved_cp) SetConsoleCP(wc.saved_cp);
  if (wc.timer_set) timeEndPeriod(1);
}

void on_exit_restore() {
  // A reader that met the end of its input is ending too: the process does
  // not end under it (wine reports an error for a thread that ends then).
  if (pipe_in.thread) {
    bool done;
    {
      std::lock_guard<std::mutex> hold(pipe_in.lock);
      done = pipe_in.done;
    }
    // One that has not read yet gets a moment, in case its input is empty.
    WaitForSingleObject(pipe_in.thread, done ? 1000 : 50);
  }
  con_flush();
  restore_console();
  wc.in_raw = false;
  wc.exited = true;
  exiting = true;
}

LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  restore_console();
  return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
  restore_console();
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

// Ctrl-C, Ctrl-Break, closing the console, logoff and shutdown. During a run
// the event ends it as Ctrl-X does; the same event again within a second is
// the same request twice and ignored; otherwise the system's action follows.
BOOL WINAPI on_control(DWORD event) {
  uint64_t t = now_ms();
  if (exiting) return TRUE;
  if (stop_signal && t - stop_ms < 1000) return TRUE;
  if (!input_open || stop_signal) {
    restore_console();
    return FALSE;
  }
  stop_ms = t;
  stop_signal = static_cast<int>(event) + 1;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns: give the run time to print its
    // totals and put the console back.
    for (DWORD waited = 0; waited < CLOSE_WAIT_MS && !exiting; waited += 10) Sleep(10);
  }
  return TRUE;
}

void plat_init() {
  if (wc.ready) return;
  wc.ready = true;
  wc.in = GetStdHandle(STD_INPUT_HANDLE);
  wc.out = GetStdHandle(STD_OUTPUT_HANDLE);
  wc.err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  wc.out_console = is_console(wc.out, &mode);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (wc.out_console && window_of(&info)) {
    wc.saved_out_mode = mode;
    wc.out_mode_saved = true;
    // Line feeds scroll the window (see paint_scrolls).
    SetConsoleMode(wc.out, mode | ENABLE_PROCESSED_OUTPUT);
    wc.saved_attr = info.wAttributes;
    GetConsoleCursorInfo(wc.out, &wc.saved_cursor);
    wc.console_saved = true;
    int cols, rows;
    window_size(info, &cols, &rows);
    int x = info.dwCursorPosition.X - info.srWindow.Left;
    int y = info.dwCursorPosition.Y - info.srWindow.Top;
    if (under_wine() || x < 0 || y < 0 || x >= cols || y >= rows) {
      x = 0;
      y = rows - 1;
    }
    scr_setup(cols, rows, x, y, true);
    take_window(info);
    pt.all = false;  // what the window shows stays until the model changes it
    pt.cursor_x = pt.cursor_y = -1;
    wc.err_model = is_console(wc.err, nullptr);
  } else {
    wc.out_console = false;
    scr_off();
    wc.err_console = is_console(wc.err, nullptr);
  }
  // Bytes that reach a console outside the model, and characters typed, are
  // code page 437, as the firmware sees them.
  if (wc.out_console || wc.err_console) {
    wc.saved_out_cp = GetConsoleOutputCP();
    if (wc.saved_out_cp) SetConsoleOutputCP(437);
  }
  if (timeBeginPeriod(1) == TIMERR_NOERROR) wc.timer_set = true;
  SetConsoleCtrlHandler(on_control, TRUE);
  SetUnhandledExceptionFilter(on_crash);
  signal(SIGABRT, on_abort);
  atexit(on_exit_restore);
}

DWORD WINAPI pipe_thread(void* arg) {
  HANDLE h = static_cast<HANDLE>(arg);
  char buf[4096];
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(pipe_in.lock);
      pipe_in.room.wait(hold, [] { return pipe_in.bytes.size() < PIPE_AHEAD; });
    }
    DWORD n = 0;
    BOOL ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
    std::lock_guard<std::mutex> hold(pipe_in.lock);
    pipe_in.first = true;
    pipe_in.read_once.notify_all();
    if (!ok || n == 0) {
      pipe_in.done = true;
      return 0;
    }
    pipe_in.bytes.append(buf, n);
  }
}

// Wine's console takes keys from its terminal only when asked for records,
// so the records are peeked rather than counted.
void read_console_records() {
  INPUT_RECORD rec[64];
  DWORD n = 0;
  if (!PeekConsoleInputW(wc.in, rec, 64, &n) || n == 0) return;
  if (!ReadConsoleInputW(wc.in, rec, n, &n)) {
    wc.keys.eof = true;
    return;
  }
  for (DWORD i = 0; i < n; ++i) {
    if (rec[i].EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& k = rec[i].Event.KeyEvent;
      wc.keys.events.push_back(kd_key_record(k.bKeyDown != 0, k.wVirtualKeyCode, k.uChar.UnicodeChar, k.dwControlKeyState));
    } else {
      if (rec[i].EventType == WINDOW_BUFFER_SIZE_EVENT) check_window(true);
      wc.keys.events.push_back(InputEvent{static_cast<uint16_t>(rec[i].EventType + 1), 0, 0, 0, 0});
    }
  }
}

// Brings in what the input holds, at most once per millisecond, so that a
// peek with nothing pending costs far less than a console call.
void fill_input() {
  if (!wc.keys.events.empty()) return;
  uint64_t t = now_ms();
  if (kq_tick(&wc.keys, static_cast<uint32_t>(t))) return;
  if (t == wc.last_poll) return;
  wc.last_poll = t;
  con_flush();
  if (wc.keys.eof) return;
  if (wc.in_console) {
    read_console_records();
    return;
  }
  std::string got;
  bool done;
  {
    std::lock_guard<std::mutex> hold(pipe_in.lock);
    got.swap(pipe_in.bytes);
    done = pipe_in.done;
  }
  pipe_in.room.notify_one();
  // Piped bytes take a terminal's key decoder, as on POSIX, so that a
  // script can send the byte strings of keys.
  kq_feed(&wc.keys, got.data(), got.size(), static_cast<uint32_t>(t));
  if (done && got.empty()) wc.keys.eof = true;
}

bool is_input(ConHandle h) { return h != CON_INVALID && h == console_in; }

bool is_screen(ConHandle h) {
  plat_init();
  return wc.out_console && h != CON_INVALID && h == console_out;
}


}  // namespace

// ---- renderer hooks: the model's changes, painted at the next flush -------

void rnd_forget() { mark_all(); }
void rnd_cell(int x, int y) { mark_cells(y, x, x); }
void rnd_scroll() {
  pt.pending = true;
  if (!pt.lo.empty()) {
    pt.lo.erase(pt.lo.begin());
    pt.hi.erase(pt.hi.begin());
    pt.lo.push_back(0);
    pt.hi.push_back(static_cast<int16_t>(scr.width - 1));
  }
  ++pt.scrolls;
}
void rnd_beep() {
  pt.beep = true;
  pt.pending = true;
}
void rnd_fill(int x, int y, uint32_t count) {
  if (scr.width <= 0 || count == 0) return;
  uint64_t end = static_cast<uint64_t>(y) * scr.width + x + count - 1;  // last cell, as an index
  int last_y = static_cast<int>(end / scr.width);
  for (int row = y; row <= last_y && row < scr.height; ++row)
    mark_cells(row, row == y ? x : 0, row == last_y ? static_cast<int>(end % scr.width) : scr.width - 1);
}
void rnd_sync() {}

// ---- clock ----------------------------------------------------------------

uint32_t clk_tick_ms() { return static_cast<uint32_t>(now_ms()); }

void clk_sleep_ms(uint32_t ms) {
  con_flush();
  plat_init();
  Sleep(ms);
}

void clk_wait_input_ms(uint32_t ms) {
  // Short sleeps with a look at the input between them.
  constexpr uint32_t STEP_MS = 10;
  const uint32_t start = clk_tick_ms();
  InputEvent ev;
  while (con_peek_input(console_in, &ev) == 0 && stop_signal == 0) {
    const uint32_t spent = clk_tick_ms() - start;
    if (spent >= ms) return;
    clk_sleep_ms(ms - spent < STEP_MS ? ms - spent : STEP_MS);
  }
}

// ---- handles --------------------------------------------------------------

ConHandle con_open_input() {
  plat_init();
  DWORD mode = 0;
  wc.in_console = is_console(wc.in, &mode);
  if (wc.in_console && !wc.in_raw) {
    wc.saved_in_mode = mode;
    DWORD raw = (mode | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS) &
                ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                    ENABLE_MOUSE_INPUT | 0x0200 /* ENABLE_VIRTUAL_TERMINAL_INPUT */);
    if (SetConsoleMode(wc.in, raw)) wc.in_raw = true;
    if (!wc.saved_cp) {
      wc.saved_cp = GetConsoleCP();
      if (wc.saved_cp) SetConsoleCP(437);
    }
  } else if (!wc.in_console && !pipe_in.started) {
    pipe_in.started = true;
    if (wc.in == INVALID_HANDLE_VALUE || wc.in == nullptr) {
      pipe_in.done = true;
    } else {
      pipe_in.thread = CreateThread(nullptr, 0, pipe_thread, wc.in, 0, nullptr);
      if (!pipe_in.thread) pipe_in.done = true;
      // What a script has put in the pipe before the start is there at the
      // first poll, as on POSIX, so a scripted run does not depend on when
      // the thread gets to it.
      std::unique_lock<std::mutex> hold(pipe_in.lock);
      pipe_in.read_once.wait_for(hold, std::chrono::milliseconds(FIRST_READ_WAIT_MS),
                                 [] { return pipe_in.first || pipe_in.done; });
    }
  }
  kd_reset(&wc.keys.decoder);
  wc.keys.decoder.esc_key = !wc.in_console;
  console_in = 0;
  input_open = true;
  return console_in;
}

ConHandle con_open_output() {
  plat_init();
  console_out = 1;
  return console_out;
}

void con_close_input(ConHandle h) {
  if (!is_input(h)) return;
  con_flush();
  if (wc.in_raw) SetConsoleMode(wc.in, wc.saved_in_mode);
  wc.in_raw = false;
  input_open = false;
  console_in = CON_INVALID;
}

// ---- output ---------------------------------------------------------------

void con_write_out(const char* bytes, size_t n) {
  plat_init();
  if (wc.out_console) {
    if (!wc.err_buf.empty()) send(wc.err, wc.err_buf);
    scr_write(bytes, n);
  } else {
    send(wc.err, wc.err_buf);
    wc.out_buf.append(bytes, n);
    if (wc.out_buf.size() >= FLUSH_AT) send(wc.out, wc.out_buf);
  }
  if (wc.exited) con_flush();
}

void con_write_err(const char* bytes, size_t n) {
  plat_init();
  if (wc.err_model) {
    scr_write(bytes, n);
  } else {
    if (wc.out_console) paint();
    else send(wc.out, wc.out_buf);
    wc.err_buf.append(bytes, n);
    if (wc.err_buf.size() >= FLUSH_AT) send(wc.err, wc.err_buf);
  }
  if (wc.exited) con_flush();
}

void con_flush() {
  if (!wc.ready) return;
  if (wc.out_console) paint();
  else send(wc.out, wc.out_buf);
  send(wc.err, wc.err_buf);
}

// ---- screen buffer --------------------------------------------------------

int con_info(ConHandle h, ScreenInfo* info) {
  if (!is_screen(h)) return 1;
  check_window(false);
  scr_info(info);
  return 0;
}

int con_set_cursor(ConHandle h, int x, int y) {
  if (!is_screen(h)) return 1;
  return scr_set_cursor(x, y);
}

int con_fill(ConHandle h, uint8_t code, uint32_t count, int x, int y) {
  if (!is_screen(h)) return 1;
  return scr_fill(code, count, x, y);
}

int con_set_attr(ConHandle h, uint16_t attr) {
  if (!is_screen(h)) return 1;
  scr_set_attr(attr);
  return 0;
}

// ---- input ----------------------------------------------------------------

int con_peek_input(ConHandle h, InputEvent* ev) {
  if (!is_input(h)) return 0;
  const bool stop = stop_signal != 0;
  if (!stop) fill_input();
  return kq_next(&wc.keys, stop, false, ev);
}

int con_read_input(ConHandle h, InputEvent* ev) {
  if (!is_input(h)) return 0;
  con_flush();
  const bool stop = stop_signal != 0;
  if (!stop) fill_input();
  return kq_next(&wc.keys, stop, true, ev);
}

bool con_input_ended() {
  const bool stop = stop_signal != 0;
  if (!stop && input_open) fill_input();
  return kq_ended(&wc.keys, stop);
}

// Control events by the numbers of the POSIX signals that stand for them:
// Ctrl-C and Ctrl-Break SIGINT, a closed console SIGHUP, logoff and shutdown
// SIGTERM.
int con_stop_signal() {
  switch (stop_signal - 1) {
    case -1: return 0;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 2;
    case CTRL_CLOSE_EVENT: return 1;
    default: return 15;
  }
}
