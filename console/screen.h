// Screen-buffer model: a grid of cells (byte + attribute), a cursor and the
// attribute for new text, driven by the bytes written to the console and by
// the screen-buffer calls. Both backends share it; every change is passed on
// to the renderer (render.h) when rendering is on.
//
// Bytes: CR column 0; LF column 0 of the next row; BS one column left (not
// past 0); TAB the next multiple of 8 (at most W-1); BEL a beep. Every other
// byte fills one cell. A byte written in column W-1 moves the cursor to column
// 0 of the next row at once; past the last row the rows scroll up and the new
// row is blank with the current attribute.
//
// A new terminal size re-applies W = min(80, columns) and height = rows; the
// buffer keeps its cells at their coordinates where it can:
// - more rows: blank rows (current attribute) are added at the bottom; rows
//   and cursor stay where they were;
// - fewer rows: rows below the cursor go first; when the cursor's row would
//   still be outside, rows scroll out at the top until it is the last row;
// - a narrower W cuts every row at the new width (the cut cells are gone, as
//   after an erase: they do not come back when the window widens again); the
//   cursor column is clamped to W-1;
// - a wider W adds blank columns (current attribute) on the right.
// The renderer then repaints the whole window from the model, whatever the
// terminal did with its own rows (reflow, rows pulled back from scrollback).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/platform.h"

struct ScreenCell {
  uint8_t ch;
  uint8_t attr;
};

struct Screen {
  bool active;        // standard output is a terminal and the model is in use
  bool render;        // changes are passed to the renderer
  int cols;           // columns of the real terminal
  int width;          // W = min(80, cols)
  int height;         // rows of the real terminal
  int cursor_x;
  int cursor_y;
  uint8_t attr;       // attribute of the next byte
  int first;          // index of row 0 in the ring of rows
  std::vector<ScreenCell> cells;  // height rows of width cells, a ring
};
extern Screen scr;

constexpr uint8_t SCR_DEFAULT_ATTR = 0x07;

// Starts a blank model of a cols x rows terminal with the cursor at (x, y),
// clamped into the buffer; attribute 0x07.
void scr_setup(int cols, int rows, int x, int y, bool render);
// No model: standard output is not a terminal.
void scr_off();
// A new terminal size, adapted as above; nothing is drawn (the backend asks
// the renderer for a repaint).
void scr_resize(int cols, int rows);

void scr_write(const char* bytes, size_t n);
void scr_info(ScreenInfo* info);
int scr_set_cursor(int x, int y);                       // 0, or 1 outside
int scr_fill(uint8_t code, uint32_t count, int x, int y);  // 0, or 1 outside
void scr_set_attr(uint16_t attr);
ScreenCell scr_cell(int x, int y);  // a blank cell outside the buffer
