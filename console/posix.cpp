// POSIX console backend: the screen model drawn on a real terminal, raw-mode
// key input through the key decoder, pass-through output for pipes and files,
// and the terminal put back on every way out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/keydecode.h"
#include "console/keyqueue.h"
#include "console/platform.h"
#include "console/render.h"
#include "console/screen.h"

ConHandle console_in = CON_INVALID;
ConHandle console_out = CON_INVALID;

namespace {

constexpr size_t FLUSH_AT = 64 * 1024;
constexpr int CURSOR_REPORT_WAIT_MS = 200;

struct PosixConsole {
  bool ready = false;
  bool exited = false;      // restored at exit: later output goes out at once
  bool out_tty = false;     // standard output drives the screen model
  bool err_model = false;   // standard error is the same terminal
  std::string out_buf;      // pass-through bytes for standard output
  std::string err_buf;      // bytes for standard error outside the model
  bool in_tty = false;
  bool in_raw = false;
  termios saved_in{};
  KeyQueue keys;
  std::string typed_ahead;  // keys read while waiting for the cursor report
  uint64_t last_poll = ~0ull;
};

PosixConsole pc;

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t resized = 0;
// The terminal's screen is not known any more (we were stopped): repaint.
volatile sig_atomic_t repaint_wanted = 0;
volatile sig_atomic_t input_open = 0;
volatile sig_atomic_t buffers_busy = 0;
// Set once the exit restore has run: the buffers may be destroyed after it.
volatile sig_atomic_t exiting = 0;

uint64_t coarse_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// write(2) until done; async-signal-safe.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, 100);
        continue;
      }
      return;  // nowhere to write to: the bytes are dropped
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void send(int fd, std::string& buf) {
  if (buf.empty()) return;
  write_all(fd, buf.data(), buf.size());
  buf.clear();
}

void terminal_size(int* cols, int* rows) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *cols = ws.ws_col;
    *rows = ws.ws_row;
  } else {
    *cols = 80;
    *rows = 24;
  }
}

// No echo, no line editing, no signal keys, no flow control.
void raw_modes(termios* t) {
  t->c_iflag &= ~(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK);
  t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

// Finds ESC [ row ; col R in text; returns true and removes it.
bool take_cursor_report(std::string& text, int* x, int* y) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\x1b' || text[i + 1] != '[') continue;
    size_t j = i + 2;
    int v[2] = {0, 0};
    int k = 0;
    bool digits = false;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (c >= '0' && c <= '9') {
        if (v[k] < 100000) v[k] = v[k] * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && k == 0 && digits) {
        k = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (j < text.size() && text[j] == 'R' && k == 1 && digits) {
      *y = v[0] - 1;
      *x = v[1] - 1;
      text.erase(i, j + 1 - i);
      return true;
    }
  }
  return false;
}

// Asks the terminal of standard output where its cursor is.
bool query_cursor(int* x, int* y) {
  int fd = -1;
  char name[256];
  if (ttyname_r(STDOUT_FILENO, name, sizeof name) == 0) fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // A process in the background would be stopped for changing the terminal.
  if (tcgetpgrp(fd) != getpgrp()) {
    close(fd);
    return false;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &quiet);
  write_all(fd, "\x1b[6n", 4);
  std::string got;
  bool found = false;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= CURSOR_REPORT_WAIT_MS) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(CURSOR_REPORT_WAIT_MS - waited)) <= 0) continue;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (take_cursor_report(got, x, y)) {
      found = true;
      break;
    }
    if (got.size() > 4096) got.erase(0, 2048);
  }
  tcsetattr(fd, TCSANOW, &saved);
  // Keys typed meanwhile belong to the input when it is the same terminal.
  struct stat a{}, b{};
  if (isatty(STDIN_FILENO) && fstat(STDIN_FILENO, &a) == 0 && fstat(fd, &b) == 0 && a.st_rdev == b.st_rdev)
    pc.typed_ahead += got;
  close(fd);
  return found;
}

// After a resize or a stop the terminal shows what it made of our rows
// (reflowed, pulled back from its scrollback, cleared): the model adapts to
// the new size and is drawn again whole.
void check_resize() {
  if (!resized && !repaint_wanted) return;
  const bool size_changed = resized;
  resized = 0;
  repaint_wanted = 0;
  if (!pc.out_tty) return;
  if (size_changed) {
    int cols, rows;
    terminal_size(&cols, &rows);
    scr_resize(cols, rows);
  }
  rnd_repaint();
}

// Appends n as decimal digits; async-signal-safe.
size_t put_number(char* p, int n) {
  char d[12];
  size_t k = 0;
  if (n < 0) n = 0;
  do {
    d[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (size_t i = 0; i < k; ++i) p[i] = d[k - 1 - i];
  return k;
}

// Input settings back, colours reset, cursor shown and left at the model's
// cursor; only async-signal-safe calls. The settings come first: a write to a
// closed pipe may end the process.
void restore_terminal() {
  if (pc.in_raw) tcsetattr(STDIN_FILENO, TCSANOW, &pc.saved_in);
  if (!buffers_busy && !exiting) {
    // Sent and dropped, so that going on after a stop sends nothing twice.
    write_all(STDOUT_FILENO, rnd.out.data(), rnd.out.size());
    write_all(STDOUT_FILENO, pc.out_buf.data(), pc.out_buf.size());
    write_all(STDERR_FILENO, pc.err_buf.data(), pc.err_buf.size());
    rnd.out.clear();
    pc.out_buf.clear();
    pc.err_buf.clear();
  }
  if (pc.out_tty) {
    char seq[64] = "\x1b[0m\x1b[?25h\x1b[";
    size_t n = strlen(seq);
    n += put_number(seq + n, scr.cursor_y + 1);
    seq[n++] = ';';
    n += put_number(seq + n, scr.cursor_x + 1);
    seq[n++] = 'H';
    write_all(STDOUT_FILENO, seq, n);
  }
}

void on_exit_restore() {
  con_flush();
  restore_terminal();
  pc.in_raw = false;
  pc.exited = true;
  exiting = 1;
}

void on_fatal(int sig) {
  restore_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Monotonic milliseconds; clock_gettime is safe inside a signal handler.
long signal_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

volatile long stop_signal_ms = 0;

void on_stop(int sig) {
  // During a run the signal ends it as Ctrl-X does; otherwise, or a second
  // time, the default action follows. A repeat within a second is the same
  // request arriving twice (as `timeout` sends it to the process and to its
  // group) and is ignored, also when the run has already ended because of it.
  long now = signal_clock_ms();
  if (exiting || (stop_signal && now - stop_signal_ms < 1000)) return;
  if (!input_open || stop_signal) {
    on_fatal(sig);
    return;
  }
  stop_signal_ms = now;
  stop_signal = sig;
}

void on_resize(int) { resized = 1; }

// Going on after a stop: raw again when we are in the foreground (in the
// background the first read stops us until we are), then a repaint at the
// next output or poll.
void resume_terminal() {
  if (pc.in_raw && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
    termios raw{};
    if (tcgetattr(STDIN_FILENO, &raw) == 0) {
      raw_modes(&raw);
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
  }
  resized = 1;  // the size may have changed while we were stopped
  repaint_wanted = 1;
}

// Stopped from outside (Ctrl-Z is a key in raw mode): the terminal is put back
// while we are stopped and raw again when we go on.
void on_terminal_stop(int) {
  int saved_errno = errno;
  restore_terminal();
  kill(getpid(), SIGSTOP);
  resume_terminal();
  errno = saved_errno;
}

// Also after SIGSTOP, which no handler sees.
void on_continue(int) {
  int saved_errno = errno;
  resume_terminal();
  errno = saved_errno;
}

void catch_signal(int sig, void (*handler)(int), int flags) {
  struct sigaction old{};
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // ignored by whoever started us
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void plat_init() {
  if (pc.ready) return;
  pc.ready = true;
  pc.out_tty = isatty(STDOUT_FILENO);
  if (pc.out_tty) {
    int cols, rows;
    terminal_size(&cols, &rows);
    int x = 0, y = rows - 1;
    bool known = query_cursor(&x, &y);
    if (!known || x < 0 || y < 0 || y >= rows) {
      x = 0;
      y = rows - 1;
      known = false;
    }
    scr_setup(cols, rows, x, y, true);
    if (known) {
      rnd.x = scr.cursor_x;
      rnd.y = scr.cursor_y;
    }
    rnd_sync();
    struct stat o{}, e{};
    pc.err_model = isatty(STDERR_FILENO) && fstat(STDOUT_FILENO, &o) == 0 && fstat(STDERR_FILENO, &e) == 0 &&
                   o.st_rdev == e.st_rdev;
    catch_signal(SIGWINCH, on_resize, SA_RESTART);
  } else {
    scr_off();
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) catch_signal(sig, on_stop, SA_RESTART);
  catch_signal(SIGTSTP, on_terminal_stop, SA_RESTART);
  catch_signal(SIGCONT, on_continue, SA_RESTART);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGPIPE})
    catch_signal(sig, on_fatal, SA_RESETHAND | SA_NODEFER);
  atexit(on_exit_restore);
}

void write_model(const char* bytes, size_t n) {
  check_resize();
  if (!pc.err_buf.empty() && !pc.err_model) send(STDERR_FILENO, pc.err_buf);
  scr_write(bytes, n);
  if (rnd.out.size() >= FLUSH_AT) send(STDOUT_FILENO, rnd.out);
}

// Brings in what the input holds. The real poll (and the flush of output)
// happens at most once per tick of the coarse clock, so that a peek with
// nothing pending costs far less than a system call.
void fill_input() {
  if (!pc.keys.events.empty()) return;
  uint64_t now = coarse_ms();
  if (kq_tick(&pc.keys, static_cast<uint32_t>(now))) return;
  if (now == pc.last_poll) return;
  pc.last_poll = now;
  con_flush();
  if (pc.keys.eof) return;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  int r = poll(&pfd, 1, 0);
  if (r <= 0) return;
  if (pfd.revents & POLLNVAL) {
    pc.keys.eof = true;
    return;
  }
  char buf[512];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  // Piped input takes the same decoder as a terminal's, so that a script
  // can send the byte strings of keys.
  if (n > 0) kq_feed(&pc.keys, buf, static_cast<size_t>(n), static_cast<uint32_t>(now));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN)) pc.keys.eof = true;
}

bool is_input(ConHandle h) { return h != CON_INVALID && h == console_in; }

bool is_screen(ConHandle h) {
  plat_init();
  check_resize();
  return pc.out_tty && h != CON_INVALID && h == console_out;
}

}  // namespace

// ---- clock ----------------------------------------------------------------

uint32_t clk_tick_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

void clk_sleep_ms(uint32_t ms) {
  con_flush();
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
    if (stop_signal) break;
    req = rem;
  }
}

void clk_wait_input_ms(uint32_t ms) {
  if (!input_open || pc.keys.eof || stop_signal) {
    clk_sleep_ms(ms);
    return;
  }
  fill_input();
  if (!pc.keys.events.empty()) return;
  // A sequence that the decoder holds ends by time: look again soon.
  constexpr uint32_t SEQUENCE_WAIT_MS = 30;
  if (kd_waiting(&pc.keys.decoder) && ms > SEQUENCE_WAIT_MS) ms = SEQUENCE_WAIT_MS;
  con_flush();
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  poll(&pfd, 1, static_cast<int>(ms));  // a signal ends it early too
  pc.last_poll = 0;  // the next look reads what came
}

// ---- handles --------------------------------------------------------------

ConHandle con_open_input() {
  plat_init();
  pc.in_tty = isatty(STDIN_FILENO);
  if (pc.in_tty && !pc.in_raw && tcgetattr(STDIN_FILENO, &pc.saved_in) == 0) {
    termios raw = pc.saved_in;
    raw_modes(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) pc.in_raw = true;
  }
  kd_reset(&pc.keys.decoder);
  pc.keys.decoder.esc_key = !pc.in_tty;
  if (!pc.typed_ahead.empty()) {
    std::string keys;
    keys.swap(pc.typed_ahead);
    kq_feed(&pc.keys, keys.data(), keys.size(), static_cast<uint32_t>(coarse_ms()));
  }
  console_in = STDIN_FILENO;
  input_open = 1;
  return console_in;
}

ConHandle con_open_output() {
  plat_init();
  console_out = STDOUT_FILENO;
  return console_out;
}

void con_close_input(ConHandle h) {
  if (!is_input(h)) return;
  con_flush();
  if (pc.in_raw) tcsetattr(STDIN_FILENO, TCSANOW, &pc.saved_in);
  pc.in_raw = false;
  input_open = 0;
  console_in = CON_INVALID;
}

// ---- output ---------------------------------------------------------------

void con_write_out(const char* bytes, size_t n) {
  plat_init();
  buffers_busy = 1;
  if (pc.out_tty) {
    write_model(bytes, n);
  } else {
    send(STDERR_FILENO, pc.err_buf);
    pc.out_buf.append(bytes, n);
    if (pc.out_buf.size() >= FLUSH_AT) send(STDOUT_FILENO, pc.out_buf);
  }
  buffers_busy = 0;
  if (pc.exited) con_flush();
}

void con_write_err(const char* bytes, size_t n) {
  plat_init();
  buffers_busy = 1;
  if (pc.err_model) {
    write_model(bytes, n);
  } else {
    send(STDOUT_FILENO, pc.out_tty ? rnd.out : pc.out_buf);
    pc.err_buf.append(bytes, n);
    if (pc.err_buf.size() >= FLUSH_AT) send(STDERR_FILENO, pc.err_buf);
  }
  buffers_busy = 0;
  if (pc.exited) con_flush();
}

void con_flush() {
  if (!pc.ready) return;
  buffers_busy = 1;
  if (pc.out_tty) {
    check_resize();
    rnd_sync();
    send(STDOUT_FILENO, rnd.out);
  } else {
    send(STDOUT_FILENO, pc.out_buf);
  }
  send(STDERR_FILENO, pc.err_buf);
  buffers_busy = 0;
}

// ---- screen buffer --------------------------------------------------------

int con_info(ConHandle h, ScreenInfo* info) {
  if (!is_screen(h)) return 1;
  scr_info(info);
  return 0;
}

int con_set_cursor(ConHandle h, int x, int y) {
  if (!is_screen(h)) return 1;
  return scr_set_cursor(x, y);
}

int con_fill(ConHandle h, uint8_t code, uint32_t count, int x, int y) {
  if (!is_screen(h)) return 1;
  buffers_busy = 1;
  int r = scr_fill(code, count, x, y);
  if (rnd.out.size() >= FLUSH_AT) send(STDOUT_FILENO, rnd.out);
  buffers_busy = 0;
  return r;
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
  return kq_next(&pc.keys, stop, false, ev);
}

int con_read_input(ConHandle h, InputEvent* ev) {
  if (!is_input(h)) return 0;
  con_flush();
  const bool stop = stop_signal != 0;
  if (!stop) fill_input();
  return kq_next(&pc.keys, stop, true, ev);
}

bool con_input_ended() {
  const bool stop = stop_signal != 0;
  if (!stop && input_open) fill_input();
  return kq_ended(&pc.keys, stop);
}

int con_stop_signal() { return stop_signal; }
