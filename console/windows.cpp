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
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "console/keydecode.h"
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

// Input from a pipe or a file, read by a thread because a pipe cannot be
// polled everywhere (wine's pipes fail PeekNamedPipe).
struct PipeReader {
  std::mutex lock;
  std::condition_variable room;
  std::string bytes;
  bool done = false;
  bool started = false;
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
  bool eof = false;
  DWORD saved_in_mode = 0;
  DWORD saved_out_mode = 0;
  bool out_mode_saved = false;
  UINT saved_cp = 0;
  UINT saved_out_cp = 0;
  WORD saved_attr = SCR_DEFAULT_ATTR;
  CONSOLE_CURSOR_INFO saved_cursor{};
  bool console_saved = false;
  bool timer_set = false;
  std::deque<InputEvent> queue;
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
  std::vector<uint8_t> dirty;   // per model row
  bool all = true;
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

void mark_row(int y) {
  if (y >= 0 && static_cast<size_t>(y) < pt.dirty.size()) pt.dirty[static_cast<size_t>(y)] = 1;
  pt.pending = true;
}

// The console scrolls as the model did: the window moves down while the
// buffer has rows below it (the rows above stay as history), then the
// buffer's content moves up.
void paint_scrolls() {
  CONSOLE_SCREEN_BUFFER_INFO& info = pt.info;
  int n = static_cast<int>(pt.scrolls < static_cast<uint32_t>(scr.height) ? pt.scrolls : scr.height);
  pt.scrolls = 0;
  if (n <= 0) return;
  int below = info.dwSize.Y - (pt.top + scr.height);
  int move = below > 0 ? (below < n ? below : n) : 0;
  if (move > 0) {
    pt.top += move;
    SMALL_RECT win = info.srWindow;
    int h = win.Bottom - win.Top;
    win.Top = static_cast<SHORT>(pt.top);
    win.Bottom = static_cast<SHORT>(pt.top + h);
    if (SetConsoleWindowInfo(wc.out, TRUE, &win)) info.srWindow = win;
  }
  int rest = n - move;
  if (rest > 0) {
    SMALL_RECT from{0, static_cast<SHORT>(rest), static_cast<SHORT>(info.dwSize.X - 1),
                    static_cast<SHORT>(info.dwSize.Y - 1)};
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = scr.attr;
    ScrollConsoleScreenBufferW(wc.out, &from, nullptr, COORD{0, 0}, &fill);
  }
}

void paint_rows(int from, int to) {
  std::vector<CHAR_INFO> cells(static_cast<size_t>(scr.width) * (to - from + 1));
  size_t i = 0;
  for (int y = from; y <= to; ++y)
    for (int x = 0; x < scr.width; ++x) {
      ScreenCell c = scr_cell(x, y);
      cells[i].Char.UnicodeChar = c.ch == 0 ? L' ' : static_cast<WCHAR>(cp437_code_point(c.ch));
      cells[i].Attributes = c.attr;
      ++i;
    }
  SMALL_RECT region{static_cast<SHORT>(pt.left), static_cast<SHORT>(pt.top + from),
                    static_cast<SHORT>(pt.left + scr.width - 1), static_cast<SHORT>(pt.top + to)};
  WriteConsoleOutputW(wc.out, cells.data(), COORD{static_cast<SHORT>(scr.width), static_cast<SHORT>(to - from + 1)},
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
  pt.dirty.assign(static_cast<size_t>(scr.height), 0);
  mark_all();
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
  if (cols != scr.cols || rows != scr.height) take_window(info);
  else pt.info.dwSize = info.dwSize;
}

void paint() {
  if (!wc.out_console || !scr.active) return;
  check_window(false);
  if (!pt.pending && scr.cursor_x == pt.cursor_x && scr.cursor_y == pt.cursor_y) return;
  pt.pending = false;
  if (pt.dirty.size() != static_cast<size_t>(scr.height)) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!window_of(&info)) return;
    take_window(info);
    pt.pending = false;
  }
  if (pt.all) {
    pt.all = false;
    pt.scrolls = 0;
    paint_rows(0, scr.height - 1);
    std::fill(pt.dirty.begin(), pt.dirty.end(), 0);
  } else {
    paint_scrolls();
    for (int y = 0; y < scr.height; ++y) {
      if (!pt.dirty[static_cast<size_t>(y)]) continue;
      int end = y;
      while (end + 1 < scr.height && pt.dirty[static_cast<size_t>(end + 1)]) ++end;
      paint_rows(y, end);
      for (int k = y; k <= end; ++k) pt.dirty[static_cast<size_t>(k)] = 0;
      y = end;
    }
  }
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
    if (wc.saved_out_cp) SetConsoleOutputCP(wc.saved_out_cp);
  }
  if (wc.saved_cp) SetConsoleCP(wc.saved_cp);
  if (wc.timer_set) timeEndPeriod(1);
}

void on_exit_restore() {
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

void pipe_thread(HANDLE h) {
  char buf[4096];
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(pipe_in.lock);
      pipe_in.room.wait(hold, [] { return pipe_in.bytes.size() < PIPE_AHEAD; });
    }
    DWORD n = 0;
    BOOL ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
    std::lock_guard<std::mutex> hold(pipe_in.lock);
    if (!ok || n == 0) {
      pipe_in.done = true;
      return;
    }
    pipe_in.bytes.append(buf, n);
  }
}

void push_pipe_bytes(const std::string& bytes) {
  for (char b : bytes)
    if (b != 0) wc.queue.push_back(kd_char_event(static_cast<uint8_t>(b)));
}

// Wine's console takes keys from its terminal only when asked for records,
// so the records are peeked rather than counted.
void read_console_records() {
  INPUT_RECORD rec[64];
  DWORD n = 0;
  if (!PeekConsoleInputW(wc.in, rec, 64, &n) || n == 0) return;
  if (!ReadConsoleInputW(wc.in, rec, n, &n)) {
    wc.eof = true;
    return;
  }
  for (DWORD i = 0; i < n; ++i) {
    if (rec[i].EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& k = rec[i].Event.KeyEvent;
      wc.queue.push_back(kd_key_record(k.bKeyDown != 0, k.wVirtualKeyCode, k.uChar.UnicodeChar, k.dwControlKeyState));
    } else {
      if (rec[i].EventType == WINDOW_BUFFER_SIZE_EVENT) check_window(true);
      wc.queue.push_back(InputEvent{static_cast<uint16_t>(rec[i].EventType + 1), 0, 0, 0, 0});
    }
  }
}

// Brings in what the input holds, at most once per millisecond, so that a
// peek with nothing pending costs far less than a console call.
void fill_input() {
  if (!wc.queue.empty()) return;
  uint64_t t = now_ms();
  if (t == wc.last_poll) return;
  wc.last_poll = t;
  con_flush();
  if (wc.eof) return;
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
  push_pipe_bytes(got);
  if (done && got.empty()) wc.eof = true;
}

bool is_input(ConHandle h) { return h != CON_INVALID && h == console_in; }

bool is_screen(ConHandle h) {
  plat_init();
  return wc.out_console && h != CON_INVALID && h == console_out;
}

InputEvent ctrl_x() { return kd_char_event(24, true); }

}  // namespace

// ---- renderer hooks: the model's changes, painted at the next flush -------

void rnd_forget() { mark_all(); }
void rnd_cell(int, int y) { mark_row(y); }
void rnd_scroll() {
  pt.pending = true;
  if (!pt.dirty.empty()) {
    pt.dirty.erase(pt.dirty.begin());
    pt.dirty.push_back(1);
  }
  ++pt.scrolls;
}
void rnd_beep() {
  pt.beep = true;
  pt.pending = true;
}
void rnd_fill(int x, int y, uint32_t count) {
  if (scr.width <= 0) return;
  uint64_t last = (static_cast<uint64_t>(x) + count - 1) / static_cast<uint64_t>(scr.width);
  for (uint64_t r = 0; r <= last && y + static_cast<int>(r) < scr.height; ++r) mark_row(y + static_cast<int>(r));
}
void rnd_sync() {}

// ---- clock ----------------------------------------------------------------

uint32_t clk_tick_ms() { return static_cast<uint32_t>(now_ms()); }

void clk_sleep_ms(uint32_t ms) {
  con_flush();
  plat_init();
  Sleep(ms);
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
      std::thread(pipe_thread, wc.in).detach();
    }
  }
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
  if (stop_signal) {
    *ev = ctrl_x();
    return 1;
  }
  fill_input();
  if (wc.queue.empty()) return 0;
  *ev = wc.queue.front();
  return 1;
}

int con_read_input(ConHandle h, InputEvent* ev) {
  if (!is_input(h)) return 0;
  con_flush();
  if (stop_signal) {
    *ev = ctrl_x();
    return 1;
  }
  fill_input();
  if (wc.queue.empty()) return 0;
  *ev = wc.queue.front();
  wc.queue.pop_front();
  return 1;
}

bool con_input_ended() {
  if (stop_signal) return true;
  if (input_open) fill_input();
  return wc.eof && wc.queue.empty();
}

// Control events by the numbers of the POSIX signals that stand for them.
int con_stop_signal() {
  switch (stop_signal - 1) {
    case -1: return 0;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 2;
    case CTRL_CLOSE_EVENT: return 1;
    default: return 15;
  }
}
