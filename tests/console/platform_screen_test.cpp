// The screen model as the console shows it, driven through the platform calls
// on the in-memory console.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/memcon.h"
#include "console/platform.h"
#include "console/screen.h"

namespace {

// The console behind these calls is global state, so SetUp resets it to an empty 80x25 terminal
// before each test. A test that needs another size calls start again, which replaces the first
// screen.
class ScreenModel : public ::testing::Test {
 protected:
  void SetUp() override { start(80, 25); }
  void start(int cols, int rows) {
    memcon_reset(true, cols, rows);
    con_open_output();
  }
  static void put(const std::string& s) { con_write_out(s.data(), s.size()); }
  // A failed ASSERT in a helper leaves only the helper, so the test body carries on after a
  // refused move and may report follow-up failures.
  static void at(int x, int y) { ASSERT_EQ(con_set_cursor(console_out, x, y), 0); }
  static void expect_cursor(int x, int y) {
    ScreenInfo info{};
    ASSERT_EQ(con_info(console_out, &info), 0);
    EXPECT_EQ(info.cursor_x, x);
    EXPECT_EQ(info.cursor_y, y);
  }
};

TEST_F(ScreenModel, TextTakesTheCurrentAttributeAndAdvances) {
  put("ab");
  // The attribute changes between two writes: cell 0 has to keep 0x07 while cell 2 gets 0x14, so a
  // change colours later text only.
  con_set_attr(console_out, 0x14);
  put("c");
  EXPECT_EQ(memcon_row(0), "abc");
  EXPECT_EQ(memcon_cell(0, 0).attr, 0x07);
  EXPECT_EQ(memcon_cell(2, 0).attr, 0x14);
  EXPECT_EQ(memcon_attr(), 0x14);
  expect_cursor(3, 0);
}

TEST_F(ScreenModel, InfoReportsBufferAndWindow) {
  start(120, 30);
  ScreenInfo info{};
  ASSERT_EQ(con_info(console_out, &info), 0);
  EXPECT_EQ(info.width, 80);  // never wider than 80
  EXPECT_EQ(info.height, 30);
  EXPECT_EQ(info.top, 0);
  EXPECT_EQ(info.bottom, 29);
  start(40, 10);
  ASSERT_EQ(con_info(console_out, &info), 0);
  EXPECT_EQ(info.width, 40);
  EXPECT_EQ(info.bottom, 9);
}

TEST_F(ScreenModel, ByteInLastColumnMovesToNextRowAtOnce) {
  at(0, 3);
  // 79 bytes fill columns 0 to 78 and leave the cursor on the still empty column 79. The next byte
  // fills that cell and moves the cursor to (0, 4) in the same step, with no wrap left pending.
  put(std::string(79, 'x'));
  expect_cursor(79, 3);
  put("y");
  expect_cursor(0, 4);
  EXPECT_EQ(memcon_cell(79, 3).ch, 'y');
  put("\r\n");  // CR LF after the wrap goes one row further
  expect_cursor(0, 5);
}

TEST_F(ScreenModel, NarrowTerminalWrapsAtItsWidth) {
  start(20, 5);
  // 20 of the 25 bytes fill row 0 and the other five land on row 1, hence the cursor at (5, 1).
  put(std::string(25, 'q'));
  expect_cursor(5, 1);
  EXPECT_EQ(memcon_row(0), std::string(20, 'q'));
}

TEST_F(ScreenModel, LineFeedOnLastRowScrollsWithCurrentAttribute) {
  put("top");
  at(0, 1);
  put("second");
  at(3, 24);
  put("end");
  con_set_attr(console_out, 0x21);
  // The line feed also returns to column 0. Every row moves up by one: "top" is lost, "second"
  // goes from row 1 to row 0 and "end" from row 24 to row 23.
  put("\n");
  expect_cursor(0, 24);
  EXPECT_EQ(memcon_row(0), "second");
  EXPECT_EQ(memcon_row(23), "   end");
  EXPECT_EQ(memcon_row(24), "");
  // The row that scrolls in has to hold ch 0, not spaces, and carry the attribute current at the
  // time of the scroll.
  for (int x = 0; x < 80; ++x) {
    EXPECT_EQ(memcon_cell(x, 24).attr, 0x21) << x;
    EXPECT_EQ(memcon_cell(x, 24).ch, 0) << x;
  }
}

TEST_F(ScreenModel, WrapOnLastRowScrollsToo) {
  at(0, 24);
  // The 80th byte fills the bottom right cell and scrolls at once, without any line feed.
  put(std::string(80, 'z'));
  expect_cursor(0, 24);
  EXPECT_EQ(memcon_row(23), std::string(80, 'z'));
  EXPECT_EQ(memcon_row(24), "");
}

TEST_F(ScreenModel, ManyScrollsKeepRowsInOrder) {
  for (int i = 0; i < 100; ++i) put("line " + std::to_string(i) + "\n");
  for (int y = 0; y < 24; ++y) EXPECT_EQ(memcon_row(y), "line " + std::to_string(76 + y));
  expect_cursor(0, 24);
}

struct MotionCase {
  const char* name;
  int cols;
  int start_x;
  const char* bytes;
  int x;
  int y;
};

class ScreenMotion : public ScreenModel, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(ScreenMotion, MovesCursorWithoutWriting) {
  const MotionCase& c = GetParam();
  start(c.cols, 25);
  at(c.start_x, 2);
  put(c.bytes);
  expect_cursor(c.x, c.y);
  for (int y = 0; y < 25; ++y) EXPECT_EQ(memcon_row(y), "") << y;
}

// A tab goes to the next multiple of 8 beyond the cursor, so 7 gives 8 but 8 gives 16. It stops at
// the last column instead of wrapping: 75 would give 80 and becomes 79, and 17 on a 20-column
// screen becomes 19.
INSTANTIATE_TEST_SUITE_P(
    Controls, ScreenMotion,
    ::testing::Values(MotionCase{"TabFromZero", 80, 0, "\t", 8, 2}, MotionCase{"TabFromSeven", 80, 7, "\t", 8, 2},
                      MotionCase{"TabOnStop", 80, 8, "\t", 16, 2}, MotionCase{"TabNearEnd", 80, 75, "\t", 79, 2},
                      MotionCase{"TabAtEnd", 80, 79, "\t\t", 79, 2}, MotionCase{"TabNarrow", 20, 17, "\t", 19, 2},
                      MotionCase{"BackspaceAtZero", 80, 0, "\b", 0, 2}, MotionCase{"Backspace", 80, 5, "\b\b", 3, 2},
                      MotionCase{"CarriageReturn", 80, 40, "\r", 0, 2}, MotionCase{"LineFeed", 80, 40, "\n", 0, 3},
                      MotionCase{"Bell", 80, 10, "\a", 10, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ScreenModel, OtherControlBytesFillOneCellEach) {
  // The zero byte is appended as a string of its own because a plain literal would end there. The
  // total is eight bytes, so the cursor ends in column 8.
  const std::string bytes = std::string("\x1b\x01\x0c\x7f\xb3\xff", 6) + std::string(1, '\0') + "\x0b";
  put(bytes);
  // The cast is needed where char is signed: 0xff would otherwise compare as -1 with the cell's
  // 255.
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(memcon_cell(static_cast<int>(i), 0).ch, static_cast<uint8_t>(bytes[i])) << i;
  expect_cursor(static_cast<int>(bytes.size()), 0);
}

TEST_F(ScreenModel, FillRunsAcrossRowsKeepsAttributesAndCursor) {
  con_set_attr(console_out, 0x14);
  for (int y = 0; y < 24; ++y) {  // the last row would scroll
    at(0, y);
    put(std::string(80, static_cast<char>('a' + y)));
  }
  at(7, 3);
  // The 90 cells run in reading order from (75, 1): five to the end of row 1, all 80 of row 2 and
  // columns 0 to 4 of row 3. Cell (5, 3) is the first one left alone.
  ASSERT_EQ(con_fill(console_out, 0, 90, 75, 1), 0);
  expect_cursor(7, 3);
  EXPECT_EQ(memcon_row(1), std::string(75, 'b'));
  EXPECT_EQ(memcon_row(2), "");
  EXPECT_EQ(memcon_row(3), std::string(5, ' ') + std::string(75, 'd'));
  EXPECT_EQ(memcon_cell(77, 1).attr, 0x14);
  EXPECT_EQ(memcon_cell(2, 3).attr, 0x14);
  EXPECT_EQ(memcon_cell(5, 3).ch, 'd');
}

TEST_F(ScreenModel, FillStopsAtBufferEnd) {
  put(std::string(80 * 24, '#'));
  // One byte short of a full last row, because the 80th would scroll the screen.
  put(std::string(79, '#'));
  // Only 160 cells remain from (0, 23), so the count has to be cut there and the call still
  // succeeds. Adding the start offset 1840 to this count in 32 bits would wrap to 1839.
  ASSERT_EQ(con_fill(console_out, 0, 0xFFFFFFFFu, 0, 23), 0);
  EXPECT_EQ(memcon_row(22), std::string(80, '#'));
  EXPECT_EQ(memcon_row(23), "");
  EXPECT_EQ(memcon_row(24), "");
  // A count of zero is valid: it succeeds and erases nothing, not even the start cell.
  ASSERT_EQ(con_fill(console_out, 0, 0, 0, 0), 0);
  EXPECT_EQ(memcon_row(0), std::string(80, '#'));
}

struct Position {
  int x;
  int y;
};

class ScreenOutside : public ScreenModel, public ::testing::WithParamInterface<Position> {};

TEST_P(ScreenOutside, CursorAndFillAreRefused) {
  at(4, 6);
  put("k");
  // A refused move must leave the cursor where "k" put it, at (5, 6), and not clamp it to the
  // nearest edge.
  EXPECT_NE(con_set_cursor(console_out, GetParam().x, GetParam().y), 0);
  expect_cursor(5, 6);
  EXPECT_NE(con_fill(console_out, 0, 10, GetParam().x, GetParam().y), 0);
  EXPECT_EQ(memcon_row(6), "    k");
}

// Column 80 and row 25 are the first positions outside the 80x25 screen from SetUp. Each axis is
// tried alone, so a check missing on one of them shows.
INSTANTIATE_TEST_SUITE_P(Refused, ScreenOutside,
                         ::testing::Values(Position{-1, 0}, Position{0, -1}, Position{80, 0}, Position{0, 25},
                                           Position{1000, 1000}));

TEST_F(ScreenModel, StandardErrorSharesTheScreen) {
  put("out ");
  err_printf("err %d", 7);
  EXPECT_EQ(memcon_row(0), "out err 7");
  EXPECT_EQ(memcon_take_out(), "out ");
  EXPECT_EQ(memcon_take_err(), "err 7");
}

TEST_F(ScreenModel, CallsOnAnotherHandleFail) {
  ScreenInfo info{};
  EXPECT_NE(con_info(console_in, &info), 0);
  EXPECT_NE(con_set_cursor(CON_INVALID, 0, 0), 0);
  EXPECT_NE(con_set_attr(42, 0x10), 0);
  EXPECT_NE(con_fill(CON_INVALID, 0, 1, 0, 0), 0);
  EXPECT_EQ(memcon_attr(), 0x07);
}

TEST(ScreenPipe, WithoutTerminalCallsFailAndBytesPassUnchanged) {
  memcon_reset(false);
  ConHandle out = con_open_output();
  ScreenInfo info{};
  EXPECT_NE(con_info(out, &info), 0);
  EXPECT_NE(con_set_cursor(out, 0, 0), 0);
  EXPECT_NE(con_fill(out, 0, 1, 0, 0), 0);
  EXPECT_NE(con_set_attr(out, 0x07), 0);
  // The length is given because the text contains a zero byte; the nine bytes include it and the
  // final 0xff.
  const std::string bytes("a\x1b[2J\r\n\x00\xff", 9);
  con_write_out(bytes.data(), bytes.size());
  EXPECT_EQ(memcon_take_out(), bytes);
  EXPECT_EQ(memcon_take_out(), "");
}

TEST(ScreenOutput, PrintfWrappersHaveNoLengthLimit) {
  memcon_reset(false);
  std::string long_text(5000, 'w');
  out_printf("<%s|%d>", long_text.c_str(), -12);
  out_putc('!');
  out_putc(0xE9);
  err_printf("%s", long_text.c_str());
  EXPECT_EQ(memcon_take_out(), "<" + long_text + "|-12>!\xe9");
  EXPECT_EQ(memcon_take_err(), long_text);
}

TEST(ScreenResize, RowsScrollOutToKeepCursorRow) {
  scr_setup(80, 10, 0, 0, false);
  // Nine line feeds bring the cursor to row 9, the last one, without scrolling. Shrinking to four
  // rows then drops six from the top, and "last" moves from row 9 to row 3.
  for (int i = 0; i < 9; ++i) scr_write("r\n", 2);
  scr_write("last", 4);
  scr_resize(60, 4);
  ScreenInfo info{};
  scr_info(&info);
  EXPECT_EQ(info.width, 60);
  EXPECT_EQ(info.height, 4);
  EXPECT_EQ(info.cursor_x, 4);
  EXPECT_EQ(info.cursor_y, 3);
  EXPECT_EQ(scr_cell(0, 3).ch, 'l');
  EXPECT_EQ(scr_cell(0, 2).ch, 'r');
  scr_resize(100, 8);
  scr_info(&info);
  EXPECT_EQ(info.width, 80);
  EXPECT_EQ(info.cursor_y, 3);
  EXPECT_EQ(scr_cell(0, 7).ch, 0);
  scr_off();
}

// Row y of the numbered rows (70 cells: the last row does not scroll), cut at
// width.
std::string numbered(int y, size_t width = 80) {
  // Row 3, for example, reads "r3" followed by 68 times 'd', so both a moved row and a cut row can
  // be recognised.
  std::string text(70, static_cast<char>('a' + y));
  text[0] = 'r';
  text[1] = static_cast<char>('0' + y);
  return text.substr(0, width);
}

// Ten numbered rows in an 80x10 buffer, the cursor in column 5 of
// cursor_row.
void numbered_rows(int cursor_row) {
  scr_setup(80, 10, 0, 0, false);
  for (int y = 0; y < 10; ++y) {
    // Each row is positioned explicitly; a line feed after the tenth would scroll the first one
    // out.
    scr_set_cursor(0, y);
    std::string text = numbered(y);
    scr_write(text.data(), text.size());
  }
  scr_set_cursor(5, cursor_row);
}

std::string model_row(int y) {
  std::string row;
  // Empty cells become spaces and trailing ones are trimmed, so this text cannot tell a written
  // space from an empty cell. Tests that care read scr_cell directly.
  for (int x = 0; x < scr.width; ++x) row += scr_cell(x, y).ch == 0 ? ' ' : static_cast<char>(scr_cell(x, y).ch);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

struct ResizeRule {
  const char* name;
  int cursor_row;
  int cols, rows;
  int first_kept;  // model row that becomes row 0
  int kept;        // rows carried over
  int cursor_x, cursor_y;
};

class ScreenResizeRule : public ::testing::TestWithParam<ResizeRule> {
 protected:
  // TearDown switches the model off even when an assertion ended the test early.
  void TearDown() override { scr_off(); }
};

TEST_P(ScreenResizeRule, RowsColumnsAndCursor) {
  const ResizeRule& c = GetParam();
  numbered_rows(c.cursor_row);
  // Set only after the rows are written, so 0x30 can appear just on rows that the resize adds.
  scr_set_attr(0x30);
  scr_resize(c.cols, c.rows);
  const int width = std::min(c.cols, 80);
  ScreenInfo info{};
  scr_info(&info);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, c.rows);
  EXPECT_EQ(info.cursor_x, c.cursor_x);
  EXPECT_EQ(info.cursor_y, c.cursor_y);
  for (int y = 0; y < c.rows; ++y) {
    if (y < c.kept) {
      EXPECT_EQ(model_row(y), numbered(c.first_kept + y, static_cast<size_t>(width))) << y;
    } else {
      EXPECT_EQ(model_row(y), "") << y;
      EXPECT_EQ(scr_cell(0, y).attr, 0x30) << y;  // new rows take the current attribute
    }
  }
}

// Rows below the cursor go first, and rows leave at the top only when that is not enough. With the
// cursor on row 8 and four rows left, row 9 is dropped and rows 0 to 4 scroll out, so row 5
// becomes row 0 and the cursor lands on row 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, ScreenResizeRule,
    ::testing::Values(ResizeRule{"GrowAddsRowsBelow", 9, 80, 14, 0, 10, 5, 9},
                      ResizeRule{"ShrinkDropsRowsBelowCursorFirst", 3, 80, 6, 0, 6, 5, 3},
                      ResizeRule{"ShrinkScrollsToKeepCursorRow", 8, 80, 4, 5, 4, 5, 3},
                      ResizeRule{"NarrowCutsRows", 2, 60, 10, 0, 10, 5, 2},
                      ResizeRule{"NarrowClampsCursor", 2, 3, 10, 0, 10, 2, 2},
                      ResizeRule{"WiderStaysAt80", 2, 200, 10, 0, 10, 5, 2},
                      ResizeRule{"OneCell", 7, 1, 1, 7, 1, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ScreenResize, CutColumnsDoNotComeBack) {
  numbered_rows(0);
  // The text is 70 cells wide, so this cuts columns 60 to 69. Widening again must bring them back
  // empty.
  scr_resize(60, 10);
  scr_resize(80, 10);
  EXPECT_EQ(model_row(1), numbered(1, 60));
  EXPECT_EQ(scr_cell(60, 1).ch, 0);
  EXPECT_EQ(scr_cell(69, 1).ch, 0);
  scr_off();
}

}  // namespace
