// Renderer: draws the screen model on a real terminal with sequences of its
// own (cursor moves, SGR colours, UTF-8 glyphs of code page 437), appending
// them to an output buffer that the backend sends. It tracks the real cursor
// and colours so that only changes are drawn. Colours keep the person's
// theme: a black background (colour 0) is the terminal's default background,
// light grey on it (0x07) the default colours; every other foreground and
// every other background is drawn explicitly.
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
// The terminal's content is not known (after a resize or a stop): every
// visible row is drawn again from the model, the columns beyond the buffer
// are blanked, and cursor and colours are put where the model has them.
void rnd_repaint();
// Real cursor to the model's cursor (before output is sent).
void rnd_sync();
// Moves the real cursor / sets the real colours, when they differ.
void rnd_move(int x, int y);
void rnd_set_attr(uint8_t attr);
// The SGR sequence of an attribute, for example "\x1b[0;31;44m".
std::string rnd_sgr(uint8_t attr);
