#include "console/terminal.h"

#include <algorithm>
#include <climits>

#include "console/platform.h"

TermState term = {{}, 0, 0, 1, 7, 0, 0, 0};

namespace {

constexpr uint8_t ESC = 27;
// Sequences longer than this (escape character included) never end.
constexpr int32_t ESC_MAX = sizeof term.esc_buf - 1;
// The terminal's idea of a line; narrower buffers shorten it.
constexpr int LINE_CELLS = 80;

// Console attributes of the colour indices 0-7 (30-37 and 40-47).
constexpr uint16_t fg_attr[8] = {0x00, 0x04, 0x02, 0x06, 0x01, 0x05, 0x03, 0x07};
constexpr uint16_t bg_attr[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};
static_assert(sizeof fg_attr == sizeof bg_attr);

bool is_letter(int ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

int line_cells(const ScreenInfo& si) { return std::min<int>(LINE_CELLS, si.width); }

// A coordinate that the console can take or refuse; huge numbers stay outside.
int coord(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

void fill(int64_t count, int64_t x, int64_t y) {
  if (count <= 0) return;
  con_fill(console_out, 0, static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX)), coord(x), coord(y));
}

void show_as_it_came() {
  term.esc_buf[term.esc_len] = 0;
  out_printf("%s", term.esc_buf);
}

void cursor_position() {
  ScreenInfo si;
  if (con_info(console_out, &si) != 0) return;
  uint32_t row = 0, col = 0;
  int i = 2;
  i += scan_decimal(term.esc_buf + i, &row);
  if (term.esc_buf[i] == ';') ++i;
  scan_decimal(term.esc_buf + i, &col);
  if (row != 0) --row;
  if (col != 0) --col;
  con_set_cursor(console_out, coord(col), coord(int64_t{si.top} + row));
}

// The form of J and K: only the first parameter character counts.
int erase_form(char final) {
  char p = term.esc_buf[2];
  if (p == '0' || p == final) return 0;
  if (p == '1') return 1;
  if (p == '2') return 2;
  return -1;
}

void erase_window() {
  ScreenInfo si;
  if (con_info(console_out, &si) != 0) return;
  const int64_t w = si.width, x = si.cursor_x, y = si.cursor_y, top = si.top;
  const int64_t h = int64_t{si.bottom} - top + 1;
  switch (erase_form('J')) {
    case 0:
      fill((si.bottom + 1 - y) * w - x, x, y);
      break;
    case 1:
      fill((y - top) * w + x, 0, top);
      break;
    case 2:
      con_set_cursor(console_out, 0, top);
      fill(w * h, 0, top);
      break;
    default:
      break;
  }
}

void erase_line() {
  ScreenInfo si;
  if (con_info(console_out, &si) != 0) return;
  const int64_t x = si.cursor_x, y = si.cursor_y, n = line_cells(si);
  switch (erase_form('K')) {
    case 0:
      fill(n - x, x, y);
      break;
    case 1:
      fill(x, 0, y);
      break;
    case 2:
      fill(n, 0, y);
      break;
    default:
      break;
  }
}

void apply_colour(uint32_t n) {
  if (n == 0) {
    term.fg_index = 7;
    term.bg_index = 0;
  } else if (n >= 30 && n <= 37) {
    term.fg_index = static_cast<uint8_t>(n - 30);
  } else if (n >= 40 && n <= 47) {
    term.bg_index = static_cast<uint8_t>(n - 40);
  } else if (n == 7) {
    std::swap(term.fg_index, term.bg_index);
  } else {
    return;
  }
  con_set_attr(console_out, fg_attr[term.fg_index] | bg_attr[term.bg_index]);
}

// Numbers separated by ';' up to the final 'm'; other characters are skipped
// so that every list comes to an end.
void colours() {
  const int end = term.esc_len - 1;
  auto skip_foreign = [end](int i) {
    while (i < end && !is_digit(term.esc_buf[i]) && term.esc_buf[i] != ';') ++i;
    return i;
  };
  int i = skip_foreign(2);
  for (;;) {
    uint32_t n = 0;
    i += scan_decimal(term.esc_buf + i, &n);
    apply_colour(n);
    i = skip_foreign(i);
    if (i < end && term.esc_buf[i] == ';') i = skip_foreign(i + 1);
    if (i >= end) break;
  }
}

void save_cursor() {
  ScreenInfo si;
  if (con_info(console_out, &si) != 0) return;
  term.saved_x = si.cursor_x;
  term.saved_y = si.cursor_y;
}

void control_sequence(char final) {
  switch (final) {
    case 'H':
      cursor_position();
      break;
    case 'J':
      erase_window();
      break;
    case 'K':
      erase_line();
      break;
    case 'h':
    case 'l':
      if (term.esc_buf[2] == '?' && term.esc_buf[3] == '7') term.autowrap = final == 'h';
      break;
    case 'm':
      colours();
      break;
    case 's':
      save_cursor();
      break;
    case 'u':
      con_set_cursor(console_out, term.saved_x, term.saved_y);
      break;
    default:
      show_as_it_came();
      break;
  }
}

void collect(int ch) {
  term.esc_buf[term.esc_len++] = static_cast<char>(ch);
  if (!is_letter(ch)) {
    if (term.esc_len == ESC_MAX) {
      show_as_it_came();
      term.esc_len = 0;
    }
    return;
  }
  term.esc_buf[term.esc_len] = 0;
  if (term.esc_buf[1] == '[') control_sequence(static_cast<char>(ch));
  else show_as_it_came();
  term.esc_len = 0;
}

void plain(int ch) {
  ScreenInfo si;
  if (con_info(console_out, &si) != 0) {
    // No screen buffer: no coordinates to act on.
    out_putc(ch);
    term.wrap_pending = 0;
    return;
  }
  const int last = line_cells(si) - 1;
  const int x = si.cursor_x;
  int y = si.cursor_y;
  if (term.wrap_pending && (ch == '\r' || ch == '\n')) {
    // The console has already moved to the next row after the last column.
    --y;
    con_set_cursor(console_out, x, y);
  }
  bool written = false;
  if (ch == '\f') {
    const int h = si.bottom - si.top + 1;
    for (int i = 0; i < h; ++i) out_putc('\n');
    con_set_cursor(console_out, 0, std::min(si.cursor_y + 1, si.height - h));
  } else if (term.autowrap || ch < 32 || x < last) {
    out_putc(ch);
    written = true;
  }
  term.wrap_pending = ch >= 32 && x == last && written;
}

}  // namespace

int scan_decimal(const char* text, uint32_t* value) {
  uint32_t v = 0;
  int n = 0;
  while (is_digit(text[n])) v = v * 10 + static_cast<uint32_t>(text[n++] - '0');
  *value = v;
  return n;
}

void term_putc(int ch) {
  ch &= 0xFF;
  if (ch == ESC) {
    term.esc_buf[0] = static_cast<char>(ESC);
    term.esc_len = 1;
  } else if (term.esc_len != 0) {
    collect(ch);
  } else {
    plain(ch);
  }
}

void term_reset() { term = TermState{{}, 0, 0, 1, 7, 0, 0, 0}; }
