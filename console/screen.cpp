#include "console/screen.h"

#include <algorithm>

#include "console/render.h"

Screen scr;

namespace {

ScreenCell& cell_at(int x, int y) {
  return scr.cells[static_cast<size_t>((scr.first + y) % scr.height) * scr.width + x];
}

void clear_row(int y, uint8_t attr) {
  for (int x = 0; x < scr.width; ++x) cell_at(x, y) = ScreenCell{0, attr};
}

void next_row() {
  scr.cursor_x = 0;
  if (scr.cursor_y + 1 < scr.height) {
    ++scr.cursor_y;
    return;
  }
  scr.first = (scr.first + 1) % scr.height;
  clear_row(scr.height - 1, scr.attr);
  if (scr.render) rnd_scroll();
}

}  // namespace

void scr_setup(int cols, int rows, int x, int y, bool render) {
  scr.active = true;
  scr.render = render;
  scr.cols = std::max(cols, 1);
  scr.width = std::min(scr.cols, 80);
  scr.height = std::max(rows, 1);
  scr.cursor_x = std::clamp(x, 0, scr.width - 1);
  scr.cursor_y = std::clamp(y, 0, scr.height - 1);
  scr.attr = SCR_DEFAULT_ATTR;
  scr.first = 0;
  scr.cells.assign(static_cast<size_t>(scr.width) * scr.height, ScreenCell{0, SCR_DEFAULT_ATTR});
  rnd_forget();
}

void scr_off() {
  scr.active = false;
  scr.render = false;
  scr.cells.clear();
}

void scr_resize(int cols, int rows) {
  if (!scr.active) return;
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  int width = std::min(cols, 80);
  // The rows kept end with the cursor's row, or with the last row.
  int last = std::max(scr.cursor_y, std::min(scr.height, rows) - 1);
  int from = std::max(0, last - rows + 1);
  std::vector<ScreenCell> cells(static_cast<size_t>(width) * rows, ScreenCell{0, scr.attr});
  for (int y = from; y < scr.height && y - from < rows; ++y)
    for (int x = 0; x < std::min(width, scr.width); ++x)
      cells[static_cast<size_t>(y - from) * width + x] = cell_at(x, y);
  scr.cursor_y -= from;
  scr.cursor_x = std::min(scr.cursor_x, width - 1);
  scr.cols = cols;
  scr.width = width;
  scr.height = rows;
  scr.first = 0;
  scr.cells = std::move(cells);
  rnd_forget();
}

void scr_write(const char* bytes, size_t n) {
  if (!scr.active) return;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (b) {
      case '\r':
        scr.cursor_x = 0;
        break;
      case '\n':
        next_row();
        break;
      case '\b':
        if (scr.cursor_x > 0) --scr.cursor_x;
        break;
      case '\t':
        scr.cursor_x = std::min((scr.cursor_x / 8 + 1) * 8, scr.width - 1);
        break;
      case '\a':
        if (scr.render) rnd_beep();
        break;
      default:
        cell_at(scr.cursor_x, scr.cursor_y) = ScreenCell{b, scr.attr};
        if (scr.render) rnd_cell(scr.cursor_x, scr.cursor_y);
        if (++scr.cursor_x >= scr.width) next_row();
        break;
    }
  }
}

void scr_info(ScreenInfo* info) {
  info->width = static_cast<int16_t>(scr.width);
  info->height = static_cast<int16_t>(scr.height);
  info->cursor_x = static_cast<int16_t>(scr.cursor_x);
  info->cursor_y = static_cast<int16_t>(scr.cursor_y);
  info->top = 0;
  info->bottom = static_cast<int16_t>(scr.height - 1);
}

int scr_set_cursor(int x, int y) {
  if (x < 0 || y < 0 || x >= scr.width || y >= scr.height) return 1;
  scr.cursor_x = x;
  scr.cursor_y = y;
  return 0;
}

int scr_fill(uint8_t code, uint32_t count, int x, int y) {
  if (x < 0 || y < 0 || x >= scr.width || y >= scr.height) return 1;
  uint64_t room = static_cast<uint64_t>(scr.height - y) * scr.width - x;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, room));
  int cx = x, cy = y;
  for (uint32_t i = 0; i < n; ++i) {
    cell_at(cx, cy).ch = code;
    if (++cx == scr.width) {
      cx = 0;
      ++cy;
    }
  }
  if (scr.render && n > 0) rnd_fill(x, y, n);
  return 0;
}

void scr_set_attr(uint16_t attr) { scr.attr = static_cast<uint8_t>(attr); }

ScreenCell scr_cell(int x, int y) {
  if (!scr.active || x < 0 || y < 0 || x >= scr.width || y >= scr.height) return ScreenCell{0, SCR_DEFAULT_ATTR};
  return cell_at(x, y);
}
