// In-memory console backend for tests: scripted input, a fake clock, captured
// output, and the same screen model as the real terminal.
#include "console/keydecode.h"
#include "console/keyqueue.h"
#include "console/memcon.h"
#include "console/render.h"
#include "console/screen.h"

ConHandle console_in = CON_INVALID;
ConHandle console_out = CON_INVALID;

namespace {

struct MemConsole {
  bool terminal = false;
  std::string out;
  std::string err;
  KeyQueue input;  // events as a test pushes them; its decoder goes unused
  uint32_t now = 0;
  uint64_t slept = 0;
  uint32_t sleeps = 0;
  int stop_signal = 0;
};

MemConsole mem;

// The renderer runs as on a real terminal; its bytes are dropped.
void drop_rendering() { rnd.out.clear(); }

bool is_screen(ConHandle h) { return mem.terminal && h != CON_INVALID && h == console_out; }

bool is_input(ConHandle h) { return h != CON_INVALID && h == console_in; }

}  // namespace

void memcon_reset(bool terminal, int cols, int rows) {
  mem = MemConsole{};
  mem.terminal = terminal;
  console_in = CON_INVALID;
  console_out = CON_INVALID;
  rnd.out.clear();
  if (terminal) scr_setup(cols, rows, 0, 0, true);
  else scr_off();
}

void memcon_push_event(const InputEvent& ev) { mem.input.events.push_back(ev); }

void memcon_push_char(char ch) { mem.input.events.push_back(kd_char_event(static_cast<uint8_t>(ch))); }

void memcon_push_text(const char* text) {
  for (; *text; ++text) memcon_push_char(*text);
}

void memcon_push_vk(uint16_t vk, bool ctrl) { mem.input.events.push_back(kd_vk_event(vk, ctrl)); }

void memcon_end_input() { mem.input.eof = true; }

void memcon_stop_signal(int sig) { mem.stop_signal = sig; }

size_t memcon_pending_input() { return mem.input.events.size(); }

std::string memcon_take_out() {
  std::string s;
  s.swap(mem.out);
  return s;
}

std::string memcon_take_err() {
  std::string s;
  s.swap(mem.err);
  return s;
}

MemCell memcon_cell(int x, int y) {
  ScreenCell c = scr_cell(x, y);
  return MemCell{c.ch, c.attr};
}

std::string memcon_row(int y) {
  std::string row;
  if (!scr.active) return row;
  for (int x = 0; x < scr.width; ++x) {
    uint8_t ch = scr_cell(x, y).ch;
    row += ch == 0 ? ' ' : static_cast<char>(ch);
  }
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

ScreenInfo memcon_info() {
  ScreenInfo info{};
  if (scr.active) scr_info(&info);
  return info;
}

uint16_t memcon_attr() { return scr.attr; }

void memcon_advance(uint32_t ms) { mem.now += ms; }

uint64_t memcon_slept_ms() { return mem.slept; }

uint32_t memcon_sleep_calls() { return mem.sleeps; }

// ---- platform operations -------------------------------------------------

uint32_t clk_tick_ms() { return mem.now; }

void clk_sleep_ms(uint32_t ms) {
  con_flush();
  mem.now += ms;
  mem.slept += ms;
  ++mem.sleeps;
}

void clk_wait_input_ms(uint32_t ms) {
  InputEvent ev;
  if (con_peek_input(console_in, &ev) != 0) return;
  clk_sleep_ms(ms);
}

ConHandle con_open_input() {
  console_in = 0;
  return console_in;
}

ConHandle con_open_output() {
  console_out = 1;
  return console_out;
}

void con_close_input(ConHandle h) {
  if (is_input(h)) console_in = CON_INVALID;
}

void con_write_out(const char* bytes, size_t n) {
  mem.out.append(bytes, n);
  if (mem.terminal) {
    scr_write(bytes, n);
    drop_rendering();
  }
}

void con_write_err(const char* bytes, size_t n) {
  mem.err.append(bytes, n);
  if (mem.terminal) {
    scr_write(bytes, n);
    drop_rendering();
  }
}

void con_flush() {
  if (mem.terminal) rnd_sync();
  drop_rendering();
}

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
  int r = scr_fill(code, count, x, y);
  drop_rendering();
  return r;
}

int con_set_attr(ConHandle h, uint16_t attr) {
  if (!is_screen(h)) return 1;
  scr_set_attr(attr);
  return 0;
}

int con_peek_input(ConHandle h, InputEvent* ev) {
  return is_input(h) ? kq_next(&mem.input, mem.stop_signal != 0, false, ev) : 0;
}

int con_read_input(ConHandle h, InputEvent* ev) {
  return is_input(h) ? kq_next(&mem.input, mem.stop_signal != 0, true, ev) : 0;
}

bool con_input_ended() { return kq_ended(&mem.input, mem.stop_signal != 0); }

int con_stop_signal() { return mem.stop_signal; }
