#include "console/render.h"

#include "console/cp437.h"
#include "console/screen.h"

Render rnd{{}, -1, -1, -1};

namespace {

// Console colour bits (blue 1, green 2, red 4) to the ANSI colour number.
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& s, int v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) s += digits[--n];
}

}  // namespace

std::string rnd_sgr(uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  // A black background is the terminal's own, and light grey on it is its
  // default text: a firmware written for a black console keeps the theme.
  if (bg == 0 && fg == 7) return "\x1b[0m";
  std::string s = "\x1b[0;";
  append_number(s, ((fg & 8) ? 90 : 30) + ansi_colour[fg & 7]);
  if (bg != 0) {
    s += ';';
    append_number(s, ((bg & 8) ? 100 : 40) + ansi_colour[bg & 7]);
  }
  s += 'm';
  return s;
}

void rnd_forget() {
  rnd.x = -1;
  rnd.y = -1;
  rnd.attr = -1;
}

void rnd_move(int x, int y) {
  if (x == rnd.x && y == rnd.y) return;
  if (y == rnd.y && x == 0) {
    rnd.out += '\r';
  } else {
    rnd.out += "\x1b[";
    append_number(rnd.out, y + 1);
    rnd.out += ';';
    append_number(rnd.out, x + 1);
    rnd.out += 'H';
  }
  rnd.x = x;
  rnd.y = y;
}

void rnd_set_attr(uint8_t attr) {
  if (rnd.attr == attr) return;
  rnd.out += rnd_sgr(attr);
  rnd.attr = attr;
}

void rnd_cell(int x, int y) {
  ScreenCell c = scr_cell(x, y);
  rnd_move(x, y);
  rnd_set_attr(c.attr);
  const Utf8Glyph& g = cp437_utf8(c.ch);
  rnd.out.append(g.bytes, g.len);
  // In the last real column the terminal holds the cursor back until the
  // next character, so its position is not known.
  if (++rnd.x >= scr.cols) rnd.x = rnd.y = -1;
}

void rnd_scroll() {
  // A line feed on the real last row scrolls the terminal; the new row takes
  // the background of the model's attribute.
  rnd_move(0, scr.height - 1);
  rnd_set_attr(scr.attr);
  rnd.out += "\n\r\x1b[2K";
  rnd.x = 0;
  rnd.y = scr.height - 1;
  if (scr.width < scr.cols) {  // columns beyond the buffer stay uncoloured
    rnd_move(scr.width, scr.height - 1);
    rnd_set_attr(SCR_DEFAULT_ATTR);
    rnd.out += "\x1b[K";
  }
}

void rnd_beep() { rnd.out += '\a'; }

void rnd_fill(int x, int y, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    rnd_cell(x, y);
    if (++x == scr.width) {
      x = 0;
      ++y;
    }
  }
  rnd_move(scr.cursor_x, scr.cursor_y);
  rnd_set_attr(scr.attr);
}

void rnd_sync() { rnd_move(scr.cursor_x, scr.cursor_y); }

void rnd_repaint() {
  rnd_forget();
  rnd.out += "\x1b[?25l";
  for (int y = 0; y < scr.height; ++y) {
    for (int x = 0; x < scr.width; ++x) rnd_cell(x, y);
    // Columns beyond the buffer show nothing; the cursor stands in column W
    // here, never held back in the last column.
    if (scr.width < scr.cols) {
      rnd_set_attr(SCR_DEFAULT_ATTR);
      rnd.out += "\x1b[K";
    }
  }
  rnd_move(scr.cursor_x, scr.cursor_y);
  rnd_set_attr(scr.attr);
  rnd.out += "\x1b[?25h";
}
