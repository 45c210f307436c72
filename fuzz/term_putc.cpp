// term_putc on arbitrary byte streams against the in-memory console.
//
// Input: columns and rows of the screen, a second size that the screen takes
// halfway through (0 keeps it), then the bytes. After every byte the cursor
// is inside the buffer and the terminal state within its ranges. The stream
// then runs once more without a screen buffer, and what it printed there is
// drawn by the renderer, whose output may hold no control code but its own.
#include <algorithm>
#include <string>

#include "console/memcon.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "fuzz/fuzz_util.h"

namespace {

int cols_of(uint8_t b) { return 1 + b % 160; }
int rows_of(uint8_t b) { return 1 + b % 60; }

void check_state(int cols, int rows) {
  ScreenInfo si = memcon_info();
  FUZZ_CHECK(si.width == std::min(cols, 80));
  FUZZ_CHECK(si.height == rows);
  FUZZ_CHECK(si.top == 0 && si.bottom == rows - 1);
  FUZZ_CHECK(si.cursor_x >= 0 && si.cursor_x < si.width);
  FUZZ_CHECK(si.cursor_y >= 0 && si.cursor_y < si.height);
  FUZZ_CHECK(term.esc_len >= 0 && term.esc_len <= 31);
  FUZZ_CHECK(term.fg_index <= 7 && term.bg_index <= 7);
  FUZZ_CHECK(term.wrap_pending <= 1 && term.autowrap <= 1);
  FUZZ_CHECK((memcon_attr() & 0x88) == 0);  // no intensity bits
}

// Bytes that the renderer may send: CR, LF, BEL, its own CSI sequences
// (cursor position, colours, erase line) and UTF-8 of printable code points.
bool render_output_is_safe(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b == '\r' || b == '\n' || b == '\a') {
      ++i;
    } else if (b == 0x1B) {
      if (i + 1 >= s.size() || s[i + 1] != '[') return false;
      i += 2;
      while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
      if (i >= s.size() || (s[i] != 'H' && s[i] != 'm' && s[i] != 'K')) return false;
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      return false;
    } else if (b < 0x80) {
      ++i;
    } else {
      int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
      if (len == 0 || i + len > s.size()) return false;
      uint32_t cp = b & (len == 2 ? 0x1F : 0x0F);
      for (int k = 1; k < len; ++k) {
        const auto c = static_cast<uint8_t>(s[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        cp = cp << 6 | (c & 0x3F);
      }
      if (cp < 0xA0) return false;  // C1 controls, or an overlong form
      i += len;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int cols = cols_of(data[0]), rows = rows_of(data[1]);
  const bool resize = data[2] != 0;
  const int cols2 = cols_of(data[2]), rows2 = rows_of(data[3]);
  const uint8_t* bytes = data + 4;
  const size_t n = size - 4;

  memcon_reset(true, cols, rows);
  term_reset();
  console_out = con_open_output();
  for (size_t i = 0; i < n; ++i) {
    if (resize && i == n / 2) {
      scr_resize(cols2, rows2);
      cols = cols2;
      rows = rows2;
    }
    term_putc(bytes[i]);
    check_state(cols, rows);
    if (i % 64 == 63) {
      con_flush();
      memcon_take_out();
      memcon_take_err();
    }
  }
  con_flush();

  memcon_reset(false);
  term_reset();
  console_out = con_open_output();
  for (size_t i = 0; i < n; ++i) {
    term_putc(bytes[i]);
    FUZZ_CHECK(term.esc_len >= 0 && term.esc_len <= 31);
  }
  const std::string printed = memcon_take_out();
  FUZZ_CHECK(memcon_take_err().empty());

  scr_setup(cols_of(data[0]), rows_of(data[1]), data[2], data[3], true);
  rnd.out.clear();
  scr_write(printed.data(), printed.size());
  scr_fill(0, static_cast<uint32_t>(n), data[0] % 90, data[1] % 70);
  rnd_sync();
  FUZZ_CHECK(render_output_is_safe(rnd.out));
  rnd.out.clear();
  scr_off();
  return 0;
}
