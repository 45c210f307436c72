// Renderer: draws the screen model on a real terminal with sequences of its
// own (cursor moves, SGR colours, UTF-8 glyphs of code page 437), appending
// them to an output buffer that the backend sends. It tracks the real cursor
// and colours so that only changes are drawn. Attribute 0x07 is drawn as the
// terminal's default colours (SGR 0); every other attribute explicitly.
#pragma once
#include <cstdint>
#include <string>

struct Render {
  std::string out;   // bytes waiting for the terminal
  int x, y;          // real cursor, -1 when unknown
  int attr;          // real colours, -1 when unknown
};
extern Render rnd;

// Real cursor and colours unknown; the buffer is kept.
void rnd_forget();
// Cell (x, y) of the model changed.
void rnd_cell(int x, int y);
// The model scrolled up by one row.
void rnd_scroll();
// A beep.
void rnd_beep();
// Cells changed by a fill: draw them, then put cursor and colours back.
void rnd_fill(int x, int y, uint32_t count);
// Draws every row of the model afresh, for a terminal whose content is not
// known (after a resize, which may bring back rows of the terminal's own
// history, or a resume); then cursor and colours as the model's.
void rnd_repaint();
// Real cursor to the model's cursor (before output is sent).
void rnd_sync();
// Moves the real cursor / sets the real colours, when they differ.
void rnd_move(int x, int y);
void rnd_set_attr(uint8_t attr);
// The SGR sequence of an attribute, for example "\x1b[0;31;44m".
std::string rnd_sgr(uint8_t attr);
