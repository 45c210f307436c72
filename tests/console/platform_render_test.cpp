// The renderer: a small terminal emulator in the test plays back the bytes it
// generates, and the emulated screen must show what the model holds. Any
// control byte that the emulator does not expect from the renderer fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/render.h"
#include "console/screen.h"

namespace {

struct VtCell {
  uint32_t cp = ' ';
  int fg = -1;  // -1: default colour
  int bg = -1;
};

// Just enough of a terminal for what the renderer may send: UTF-8 text with
// pending wrap, CUP, SGR 0 / 30-37 / 40-47 / 90-97 / 100-107, EL 0 and 2,
// cursor hide and show, CR, LF (scrolling on the last row) and BEL.
struct Vt {
  int cols, rows;
  std::vector<VtCell> cells;
  int x = 0, y = 0;
  bool pending_wrap = false;
  int fg = -1, bg = -1;
  int beeps = 0;
  bool cursor_shown = true;
  std::vector<std::string> faults;

  Vt(int c, int r, int cx, int cy) : cols(c), rows(r), cells(static_cast<size_t>(c) * r), x(cx), y(cy) {}

  VtCell& at(int cx, int cy) { return cells[static_cast<size_t>(cy) * cols + cx]; }

  void line_feed() {
    if (y + 1 < rows) {
      ++y;
      return;
    }
    cells.erase(cells.begin(), cells.begin() + cols);
    cells.resize(static_cast<size_t>(cols) * rows, VtCell{' ', -1, bg});
  }

  void put(uint32_t cp) {
    if (pending_wrap) {
      x = 0;
      line_feed();
      pending_wrap = false;
    }
    at(x, y) = VtCell{cp, fg, bg};
    if (x + 1 < cols) ++x;
    else pending_wrap = true;
  }

  void sgr(const std::vector<int>& p) {
    for (int v : p) {
      if (v == 0) fg = bg = -1;
      else if (v >= 30 && v <= 37) fg = v - 30;
      else if (v >= 90 && v <= 97) fg = v - 90 + 8;
      else if (v >= 40 && v <= 47) bg = v - 40;
      else if (v >= 100 && v <= 107) bg = v - 100 + 8;
      else faults.push_back("SGR " + std::to_string(v));
    }
  }

  void csi(const std::vector<int>& p, char final) {
    auto arg = [&](size_t i) { return i < p.size() && p[i] > 0 ? p[i] : 1; };
    pending_wrap = false;
    if (final == 'H') {
      y = std::min(arg(0), rows) - 1;
      x = std::min(arg(1), cols) - 1;
    } else if (final == 'm') {
      sgr(p.empty() ? std::vector<int>{0} : p);
    } else if (final == 'K' && p.size() == 1 && p[0] == 2) {
      for (int cx = 0; cx < cols; ++cx) at(cx, y) = VtCell{' ', -1, bg};
    } else if (final == 'K' && p.empty()) {
      for (int cx = x; cx < cols; ++cx) at(cx, y) = VtCell{' ', -1, bg};
    } else {
      faults.push_back(std::string("CSI final ") + final);
    }
  }

  void play(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      uint8_t b = static_cast<uint8_t>(s[i]);
      if (b == 0x1b) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
          faults.push_back("ESC without [");
          return;
        }
        std::vector<int> p;
        int v = -1;
        size_t j = i + 2;
        if (s.compare(i, 6, "\x1b[?25l") == 0 || s.compare(i, 6, "\x1b[?25h") == 0) {
          cursor_shown = s[i + 5] == 'h';
          i += 6;
          continue;
        }
        for (; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
          if (s[j] == ';') {
            p.push_back(v < 0 ? 0 : v);
            v = -1;
          } else {
            v = (v < 0 ? 0 : v * 10) + (s[j] - '0');
          }
        }
        if (v >= 0) p.push_back(v);
        if (j >= s.size()) {
          faults.push_back("unfinished CSI");
          return;
        }
        csi(p, s[j]);
        i = j + 1;
      } else if (b == '\r') {
        x = 0;
        pending_wrap = false;
        ++i;
      } else if (b == '\n') {
        pending_wrap = false;
        line_feed();
        ++i;
      } else if (b == '\a') {
        ++beeps;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        faults.push_back("control byte " + std::to_string(b));
        ++i;
      } else if (b < 0x80) {
        put(b);
        ++i;
      } else {
        int len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
        if (len == 1 || i + len > s.size()) {
          faults.push_back("bad UTF-8");
          return;
        }
        uint32_t cp = b & (0x7f >> len);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3f);
        if (cp >= 0x80 && cp < 0xa0) faults.push_back("C1 control");
        put(cp);
        i += static_cast<size_t>(len);
      }
    }
  }
};

// ANSI colour number of console colour bits, independently of the renderer.
int ansi(int bits) { return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0); }

void expect_matches_model(Vt& vt) {
  ASSERT_TRUE(vt.faults.empty()) << vt.faults.front();
  for (int y = 0; y < scr.height; ++y) {
    for (int x = 0; x < scr.width; ++x) {
      ScreenCell c = scr_cell(x, y);
      const VtCell& v = vt.at(x, y);
      uint32_t want = c.ch == 0 ? ' ' : cp437_code_point(c.ch);
      ASSERT_EQ(v.cp, want) << "cell " << x << "," << y;
      // The foreground of a blank cell does not show (an erased row has the
      // terminal's default foreground).
      bool blank = want == ' ';
      // Black as background is the default background; light grey on it is
      // the default foreground.
      int bg = (c.attr & 0xF0) == 0 ? -1 : ansi((c.attr >> 4) & 7) + ((c.attr & 0x80) ? 8 : 0);
      int fg = c.attr == 0x07 ? -1 : ansi(c.attr & 7) + ((c.attr & 8) ? 8 : 0);
      if (!blank) {
        ASSERT_EQ(v.fg, fg) << "cell " << x << "," << y;
      }
      ASSERT_EQ(v.bg, bg) << "cell " << x << "," << y;
    }
  }
}

// Everything right of the buffer is blank in default colours.
void expect_blank_beyond_buffer(Vt& vt) {
  for (int y = 0; y < vt.rows; ++y)
    for (int x = scr.width; x < vt.cols; ++x) {
      const VtCell& v = vt.at(x, y);
      ASSERT_TRUE(v.cp == ' ' && v.bg == -1) << "cell " << x << "," << y;
    }
}

// A terminal whose screen holds text and colours that the model does not:
// what a terminal shows after it reflowed or pulled rows back on a resize,
// or after a shell cleared it during a stop.
Vt stale_terminal(int cols, int rows, int cx, int cy) {
  Vt vt(cols, rows, cx, cy);
  for (size_t i = 0; i < vt.cells.size(); ++i) vt.cells[i] = VtCell{static_cast<uint32_t>('!' + i % 90), 3, 5};
  vt.fg = 1;
  vt.bg = 4;
  return vt;
}

class Renderer : public ::testing::Test {
 protected:
  void start(int cols, int rows) {
    scr_setup(cols, rows, 0, 0, true);
    rnd.out.clear();
    rnd.x = rnd.y = 0;
  }
  void TearDown() override {
    scr_off();
    rnd.out.clear();
  }
  static void write(const std::string& s) { scr_write(s.data(), s.size()); }
  static std::string take() {
    rnd_sync();
    std::string s;
    s.swap(rnd.out);
    return s;
  }
};

TEST_F(Renderer, EveryByteShowsAsItsGlyphWithoutControls) {
  start(80, 25);
  Vt vt(80, 25, 0, 0);
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n' && b != '\b' && b != '\t' && b != '\a') all += static_cast<char>(b);
  write(all);
  vt.play(take());
  expect_matches_model(vt);
  EXPECT_EQ(vt.x, scr.cursor_x);
  EXPECT_EQ(vt.y, scr.cursor_y);
}

TEST_F(Renderer, RandomOperationsKeepTerminalAndModelAlike) {
  struct Size {
    int cols, rows;
  };
  for (Size size : {Size{80, 25}, Size{100, 12}, Size{33, 7}}) {
    SCOPED_TRACE(size.cols);
    start(size.cols, size.rows);
    Vt vt(size.cols, size.rows, 0, 0);
    std::mt19937 rng(1234);
    for (int step = 0; step < 3000; ++step) {
      switch (rng() % 8) {
        case 0:
          scr_set_attr(static_cast<uint16_t>(rng() & 0xff));
          break;
        case 1:
          scr_set_cursor(static_cast<int>(rng() % scr.width), static_cast<int>(rng() % scr.height));
          break;
        case 2:
          scr_fill(0, rng() % 200, static_cast<int>(rng() % scr.width), static_cast<int>(rng() % scr.height));
          break;
        case 3:
          write(std::string(1, "\r\n\b\t\a"[rng() % 5]));
          break;
        default: {
          std::string text(rng() % 30, ' ');
          for (char& c : text) c = static_cast<char>(rng() & 0xff);
          write(text);
        }
      }
      if (rng() % 5 == 0) vt.play(take());
    }
    vt.play(take());
    expect_matches_model(vt);
    expect_blank_beyond_buffer(vt);
    EXPECT_EQ(vt.x, scr.cursor_x);
    EXPECT_EQ(vt.y, scr.cursor_y);
  }
}

struct SgrCase {
  uint8_t attr;
  const char* sgr;
};

// A black background is the terminal's default background, light grey on it
// the default colours; other backgrounds and foregrounds stay explicit.
TEST_F(Renderer, BlackBackgroundIsTheDefaultBackground) {
  const SgrCase cases[] = {
      {0x07, "\x1b[0m"},        {0x02, "\x1b[0;32m"},       {0x00, "\x1b[0;30m"},
      {0x0F, "\x1b[0;97m"},     {0x14, "\x1b[0;31;44m"},    {0x41, "\x1b[0;34;41m"},
      {0x70, "\x1b[0;30;47m"},  {0x47, "\x1b[0;37;41m"},    {0x62, "\x1b[0;32;43m"},
      {0x87, "\x1b[0;37;100m"},
  };
  for (const SgrCase& c : cases) EXPECT_EQ(rnd_sgr(c.attr), c.sgr) << std::hex << int(c.attr);
}

TEST_F(Renderer, RunOfTextIsOneMoveAndOneColour) {
  start(80, 25);
  take();
  scr_set_cursor(10, 5);
  scr_set_attr(0x14);
  write("hello");
  EXPECT_EQ(take(), "\x1b[6;11H\x1b[0;31;44mhello");
  write(" there");
  EXPECT_EQ(take(), " there");
}

TEST_F(Renderer, ScrollFeedsALineOnTheLastRowAndPaintsItsBackground) {
  start(80, 25);
  scr_set_cursor(0, 24);
  take();
  scr_set_attr(0x20);
  write("\n");
  const std::string s = take();
  EXPECT_EQ(s, "\x1b[0;30;42m\n\r\x1b[2K");
  Vt vt(80, 25, 0, 24);
  vt.play(s);
  for (int x = 0; x < 80; ++x) EXPECT_EQ(vt.at(x, 24).bg, 2) << x;
}

TEST_F(Renderer, FillRepaintsOnlyItsCellsThenRestoresCursorAndColour) {
  start(80, 25);
  scr_set_attr(0x41);
  write("abcdef");
  scr_set_attr(0x07);
  write("g");
  scr_set_attr(0x14);
  Vt vt(80, 25, 0, 0);
  vt.play(take());
  scr_fill(0, 3, 2, 0);
  const std::string s = rnd.out;
  EXPECT_EQ(s, "\x1b[1;3H\x1b[0;34;41m   \x1b[1;8H\x1b[0;31;44m");
  vt.play(take());
  EXPECT_EQ(vt.x, 7);
  EXPECT_EQ(vt.y, 0);
  EXPECT_EQ(vt.at(1, 0).cp, 'b');
  EXPECT_EQ(vt.at(2, 0).cp, ' ');
  EXPECT_EQ(vt.at(5, 0).cp, 'f');
}

TEST_F(Renderer, BellIsPassedOn) {
  start(80, 25);
  take();
  write("\a");
  EXPECT_EQ(take(), "\a");
}

TEST_F(Renderer, TextAfterLastColumnIsPlacedByAMove) {
  start(80, 25);
  scr_set_cursor(78, 0);
  take();
  write("xy");
  // The terminal now holds its cursor back in column 79: the next cell is
  // reached by an explicit move.
  write("z");
  EXPECT_EQ(take(), "\x1b[0mxy\x1b[2;1Hz");
}

struct ResizeCase {
  const char* name;
  int cols, rows;          // before
  int new_cols, new_rows;  // after
};

class RendererResize : public Renderer, public ::testing::WithParamInterface<ResizeCase> {};

// Whatever the terminal made of its screen, the repaint after a resize shows
// exactly the model again, and output afterwards lands where the model says.
TEST_P(RendererResize, RepaintShowsTheModel) {
  const ResizeCase& c = GetParam();
  start(c.cols, c.rows);
  std::mt19937 rng(99);
  for (int i = 0; i < 40; ++i) {
    scr_set_attr(static_cast<uint16_t>(i % 3 == 0 ? 0x07 : rng() & 0x7f));
    write("line " + std::to_string(i) + std::string(rng() % 90, static_cast<char>('a' + i % 26)) + "\r\n");
  }
  write("prompt> ");
  take();
  scr_resize(c.new_cols, c.new_rows);
  Vt vt = stale_terminal(c.new_cols, c.new_rows, c.new_cols / 2, c.new_rows / 2);
  rnd_repaint();
  vt.play(take());
  expect_matches_model(vt);
  expect_blank_beyond_buffer(vt);
  EXPECT_EQ(vt.x, scr.cursor_x);
  EXPECT_EQ(vt.y, scr.cursor_y);
  EXPECT_TRUE(vt.cursor_shown);
  write("typed");
  scr_set_attr(0x1e);
  write("\r\nmore\n");
  vt.play(take());
  expect_matches_model(vt);
  EXPECT_EQ(vt.x, scr.cursor_x);
  EXPECT_EQ(vt.y, scr.cursor_y);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RendererResize,
    ::testing::Values(ResizeCase{"Grow", 80, 24, 80, 30}, ResizeCase{"Shrink", 80, 30, 80, 24},
                      ResizeCase{"Narrow", 80, 24, 60, 24}, ResizeCase{"WidenPast80", 60, 24, 100, 24},
                      ResizeCase{"WideToNarrowAndLow", 132, 30, 40, 10}, ResizeCase{"Tiny", 80, 24, 1, 1},
                      ResizeCase{"SameSize", 80, 24, 80, 24}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Renderer, RepaintAfterAStopRestoresAClearedScreen) {
  start(80, 24);
  scr_set_attr(0x02);
  write("corvane> ");
  scr_set_attr(0x07);
  write("mul 2 3\r\n2 * 3 = 6\r\n");
  scr_set_attr(0x47);
  write("box");
  scr_set_cursor(10, 1);
  take();
  // A shell cleared the screen and left its cursor on the first row.
  Vt vt(80, 24, 0, 1);
  rnd_repaint();
  vt.play(take());
  expect_matches_model(vt);
  EXPECT_EQ(vt.at(0, 0).fg, 2);
  EXPECT_EQ(vt.at(0, 0).bg, -1);
  EXPECT_EQ(vt.at(0, 2).bg, 1);
  EXPECT_EQ(vt.x, 10);
  EXPECT_EQ(vt.y, 1);
  write("!");
  vt.play(take());
  EXPECT_EQ(vt.at(10, 1).cp, '!');
  EXPECT_EQ(vt.at(10, 1).bg, 1);
}

}  // namespace
