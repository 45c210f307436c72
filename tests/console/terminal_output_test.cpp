// Terminal output on the in-memory console: bytes go in through term_putc,
// then the screen cells, the cursor, the attribute and the stream are checked.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/memcon.h"
#include "console/platform.h"
#include "console/terminal.h"

namespace {

constexpr int COLS = 80;
constexpr int ROWS = 25;

std::string rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Five full rows "aaa...", "bbb...", ... "eee...", written straight to the console.
std::string five_rows() {
  // No line ends are needed, since a byte in the last column moves to the next row at once. The
  // 400 bytes leave the cursor at (0, 5).
  std::string s;
  for (char c = 'a'; c <= 'e'; ++c) s += rep(c, COLS);
  return s;
}

void start_console(bool terminal, int cols = COLS, int rows = ROWS) {
  memcon_reset(terminal, cols, rows);
  con_open_input();
  con_open_output();
  // The sequence state lives in the global term, apart from the console, so a half-collected
  // sequence or changed colours from an earlier test would last without this reset.
  term_reset();
}

void send(const std::string& bytes) {
  // Reading the bytes as unsigned char keeps those from 0x80 upwards from reaching term_putc as
  // negative numbers.
  for (unsigned char c : bytes) term_putc(c);
}

// Every row of the screen: the listed ones as given, all others blank.
void expect_rows(const std::vector<std::pair<int, std::string>>& rows, int height = ROWS) {
  for (int y = 0; y < height; ++y) {
    // A row that is not listed is expected to be empty, so stray output anywhere on the screen
    // fails the test.
    std::string want;
    for (const auto& [row, text] : rows)
      if (row == y) want = text;
    EXPECT_EQ(memcon_row(y), want) << "row " << y;
  }
}

struct ScreenCase {
  const char* name;
  std::string screen;  // written straight to the console first, from (0, 0)
  int x, y;            // cursor when the bytes start
  std::string bytes;   // sent through term_putc
  std::vector<std::pair<int, std::string>> rows;  // non-blank rows afterwards
  int cursor_x, cursor_y;
  // Left out, the stream is not checked at all. An empty string is a real expectation: nothing may
  // have been written.
  std::optional<std::string> out = std::nullopt;  // the stream, when it matters
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class TerminalScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(TerminalScreen, ShowsBytesAsExpected) {
  const ScreenCase& c = GetParam();
  start_console(true);
  // The starting screen bypasses term_putc, so it cannot leave a pending wrap or other terminal
  // state behind.
  con_write_out(c.screen.data(), c.screen.size());
  ASSERT_EQ(con_set_cursor(console_out, c.x, c.y), 0);
  // Discards the bytes of the starting screen, so that the later comparison sees only what c.bytes
  // produced.
  memcon_take_out();

  send(c.bytes);

  expect_rows(c.rows);
  ScreenInfo info = memcon_info();
  EXPECT_EQ(info.cursor_x, c.cursor_x);
  EXPECT_EQ(info.cursor_y, c.cursor_y);
  if (c.out) {
    EXPECT_EQ(memcon_take_out(), *c.out);
  }
}

// These strings have to stay above the tables that use them: objects at namespace scope in one
// file are initialised in order, and a table placed earlier would copy strings not yet built.
const std::string A80 = rep('a', 80);
const std::string A79 = rep('a', 79);
const std::string ROWS5 = five_rows();

// The screen wraps as soon as column 79 is filled, so the terminal makes up for it at the next
// line end: 80 characters, CR LF and "next" put "next" on row 1, not row 2. This holds across
// escape sequences, works once, and ends with the next printed character. With autowrap off,
// characters for the last column are dropped and the cursor stays there, so 79 characters and "B"
// leave column 79 empty. A form feed goes out as one line feed per row, 25 here, and then homes
// the cursor.
const ScreenCase line_cases[] = {
    {"FullLineThenCrLf", "", 0, 0, A80 + "\r\nnext", {{0, A80}, {1, "next"}}, 4, 1},
    {"FullLineThenLf", "", 0, 0, A80 + "\nnext", {{0, A80}, {1, "next"}}, 4, 1},
    {"SequenceKeepsLineEndCorrection", "", 0, 0, A80 + "\x1b[s\x1b[31m\r\nnext", {{0, A80}, {1, "next"}}, 4, 1},
    {"CharacterAfterFullLineEndsCorrection", "", 0, 0, A80 + "b\r\nc", {{0, A80}, {1, "b"}, {2, "c"}}, 1, 2},
    {"SecondLineEndIsNotCorrected", "", 0, 0, A80 + "\r\n\r\nc", {{0, A80}, {2, "c"}}, 1, 2},
    {"FullLastRowScrollsOnce", "top", 0, 24, A80 + "\r\nz", {{23, A80}, {24, "z"}}, 1, 24},
    {"AutowrapOffDropsLastColumn", "", 0, 0, "\x1b[?7l" + A79 + "B", {{0, A79}}, 79, 0},
    {"AutowrapOffThenCrLf", "", 0, 3, "\x1b[?7l" + A79 + "B\r\nz", {{3, A79}, {4, "z"}}, 1, 4},
    {"AutowrapOffDropsUntilControl", "", 0, 0, "\x1b[?7l" + A79 + "XYZ\rQ", {{0, "Q" + rep('a', 78)}}, 1, 0},
    {"AutowrapOffDropsAfterPositioning", "", 0, 0, "\x1b[?7l\x1b[1;80HXY\x1b[1;1HZ", {{0, "Z"}}, 1, 0},
    {"AutowrapOnAgainWraps", "", 0, 0, "\x1b[?7l" + A79 + "X\x1b[?7hYZ", {{0, A79 + "Y"}, {1, "Z"}}, 1, 1},
    {"AutowrapParameterStartingWith7", "", 0, 0, "\x1b[?71l" + A79 + "XY", {{0, A79}}, 79, 0},
    {"OtherModesLeaveAutowrap", "", 0, 0, "\x1b[7l\x1b[?8l\x1b[?l\x1b[l" + A80 + "z", {{0, A80}, {1, "z"}}, 1, 1},
    {"ControlCharactersPassInLastColumn", "", 0, 0, "\x1b[?7l" + A79 + "\bZ", {{0, rep('a', 78) + "Z"}}, 79, 0},
    {"FormFeedOnLastRow", "one\r\ntwo", 5, 24, "\f", {}, 0, 0, rep('\n', ROWS)},
    {"FormFeedThenText", "one", 3, 0, "\fhi", {{0, "hi"}}, 2, 0, rep('\n', ROWS) + "hi"},
};
// The same test body runs for several tables, told apart by the prefix. The case name becomes part
// of the test name, so it must be unique within its table and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, TerminalScreen, ::testing::ValuesIn(line_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Erasing up to the cursor leaves the cursor's own cell alone: from column 10, columns 0 to 9 are
// cleared and 70 characters remain. Erasing from the cursor includes it. Only the first digit
// selects the range, so 12 acts like 1. Clearing the whole window homes the cursor, while clearing
// a whole line does not move it.
const ScreenCase erase_cases[] = {
    {"EraseLineFromCursor", ROWS5, 75, 0, "\x1b[K", {{0, rep('a', 75)}, {1, rep('b', 80)}, {2, rep('c', 80)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 75, 0},
    {"EraseLineFromCursor0", ROWS5, 75, 0, "\x1b[0K", {{0, rep('a', 75)}, {1, rep('b', 80)}, {2, rep('c', 80)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 75, 0},
    {"EraseLineToCursor", ROWS5, 10, 1, "\x1b[1K", {{0, A80}, {1, rep(' ', 10) + rep('b', 70)}, {2, rep('c', 80)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 10, 1},
    {"EraseLineOnlyFirstParameterCounts", ROWS5, 10, 1, "\x1b[12K", {{0, A80}, {1, rep(' ', 10) + rep('b', 70)}, {2, rep('c', 80)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 10, 1},
    {"EraseWholeLine", ROWS5, 10, 1, "\x1b[2K", {{0, A80}, {2, rep('c', 80)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 10, 1},
    {"EraseWindowFromCursor", ROWS5, 5, 2, "\x1b[J", {{0, A80}, {1, rep('b', 80)}, {2, rep('c', 5)}}, 5, 2},
    {"EraseWindowToCursor", ROWS5, 5, 2, "\x1b[1J", {{2, rep(' ', 5) + rep('c', 75)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 5, 2},
    {"EraseWindowOnlyFirstParameterCounts", ROWS5, 5, 2, "\x1b[12J", {{2, rep(' ', 5) + rep('c', 75)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 5, 2},
    {"EraseWholeWindowHomesCursor", ROWS5, 5, 2, "\x1b[2J", {}, 0, 0},
    {"UnfinishedSequenceDroppedByNextEscape", ROWS5, 5, 2, "\x1b[1\x1b[2J", {}, 0, 0, ""},
    {"OtherEraseParametersDoNothing", ROWS5, 5, 2, "\x1b[3J\x1b[9K\x1b[?2J\x1b[;K",
     {{0, A80}, {1, rep('b', 80)}, {2, rep('c', 80)}, {3, rep('d', 80)}, {4, rep('e', 80)}}, 5, 2, ""},
};
INSTANTIATE_TEST_SUITE_P(Erase, TerminalScreen, ::testing::ValuesIn(erase_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// With one more character the sequence reaches 32, the point at which it is given up and shown as
// text. The tables use this with a final "A", on the screen and on a pipe.
const std::string OVERFLOW = "\x1b[" + rep('1', 29);  // 31 characters, no final letter

// A sequence that is not understood comes out as plain characters, and ESC itself takes a cell, so
// ESC ( B moves the cursor by three. A zero byte ends the collection and is not shown, nor is the
// character after it. The longest sequence carried out has 31 characters with its letter: 2 + 24
// zeros + 5. One more zero makes 32 and it is shown instead. The literal is split before "7ABC"
// because those characters would otherwise be read as part of the hex escape.
const ScreenCase shown_cases[] = {
    {"NotControlSequence", "", 0, 0, "\x1b(B", {{0, "\x1b(B"}}, 3, 0, "\x1b(B"},
    {"CursorUpUnsupported", "", 0, 0, "\x1b[2A", {{0, "\x1b[2A"}}, 4, 0, "\x1b[2A"},
    {"KnownLetterWithoutBracket", "", 0, 0, "\x1b(2J\x1bm", {{0, "\x1b(2J\x1bm"}}, 6, 0},
    {"UnknownLowerCaseFinal", "", 0, 0, "\x1b[5j", {{0, "\x1b[5j"}}, 4, 0},
    {"Esc7ThenText", "", 0, 0, "\x1b" "7ABC", {{0, "\x1b" "7ABC"}}, 5, 0, "\x1b" "7ABC"},
    {"ShownUpToZeroByte", "", 0, 0, std::string("\x1b(\0B", 4), {{0, "\x1b("}}, 2, 0, "\x1b("},
    {"EscapeRestartsCollection", "", 0, 0, "\x1b(\x1b[2Ax", {{0, "\x1b[2Ax"}}, 5, 0},
    {"FullBufferShownThenIdle", "", 0, 0, OVERFLOW + "A", {{0, OVERFLOW + "A"}}, 32, 0, OVERFLOW + "A"},
    {"LongestSequenceIsCarriedOut", "", 0, 0, "\x1b[" + rep('0', 24) + "5;10H", {}, 9, 4, ""},
    {"OneTooLongIsShown", "", 0, 0, "\x1b[" + rep('0', 25) + "5;10H",
     {{0, "\x1b[" + rep('0', 25) + "5;10H"}}, 32, 0},
};
INSTANTIATE_TEST_SUITE_P(ShownAsItCame, TerminalScreen, ::testing::ValuesIn(shown_cases),
                         [](const auto& p) { return std::string(p.param.name); });

struct CursorCase {
  const char* name;
  std::string bytes;
  int cursor_x, cursor_y;
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class TerminalCursor : public ::testing::TestWithParam<CursorCase> {};

// The cursor starts at (30, 10); nothing is printed.
TEST_P(TerminalCursor, MovesCursor) {
  const CursorCase& c = GetParam();
  start_console(true);
  // The start is away from the corner, so a refused move, which stays at (30, 10), differs from
  // one that goes home.
  ASSERT_EQ(con_set_cursor(console_out, 30, 10), 0);
  send(c.bytes);
  ScreenInfo info = memcon_info();
  EXPECT_EQ(info.cursor_x, c.cursor_x);
  EXPECT_EQ(info.cursor_y, c.cursor_y);
  // Cursor sequences act through the console calls and must leave no bytes in the stream.
  EXPECT_EQ(memcon_take_out(), "");
}

// Sequences give row before column and count from 1, so 5;10 becomes x 9, y 4. A missing number or
// a zero counts as 1. A position outside the screen is refused as a whole, not clamped. There is
// one saved position: a second save replaces the first, and restoring without a save goes to (0,
// 0).
const CursorCase cursor_cases[] = {
    {"RowAndColumn", "\x1b[5;10H", 9, 4},
    {"NoNumbers", "\x1b[H", 0, 0},
    {"OneOne", "\x1b[1;1H", 0, 0},
    {"ZeroZero", "\x1b[0;0H", 0, 0},
    {"RowOnly", "\x1b[7H", 0, 6},
    {"ColumnOnly", "\x1b[;5H", 4, 0},
    {"ExtraNumbersIgnored", "\x1b[5;10;99H", 9, 4},
    {"LastCell", "\x1b[25;80H", 79, 24},
    {"RowOutsideRefused", "\x1b[26;1H", 30, 10},
    {"ColumnOutsideRefused", "\x1b[1;81H", 30, 10},
    {"HugeRowRefused", "\x1b[99999999;1H", 30, 10},
    {"RestoreBeforeSave", "\x1b[u", 0, 0},
    {"SaveThenRestore", "\x1b[s\x1b[1;1H\x1b[u", 30, 10},
    {"RestoreLastSaved", "\x1b[3;4H\x1b[s\x1b[20;20H\x1b[s\x1b[3;4H\x1b[u", 19, 19},
};
INSTANTIATE_TEST_SUITE_P(Sequences, TerminalCursor, ::testing::ValuesIn(cursor_cases),
                         [](const auto& p) { return std::string(p.param.name); });

struct ColourCase {
  const char* name;
  std::string bytes;
  uint8_t attr;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class TerminalColour : public ::testing::TestWithParam<ColourCase> {};

// A character after the sequence shows that it ended and took the colours.
TEST_P(TerminalColour, SetsAttribute) {
  const ColourCase& c = GetParam();
  start_console(true);
  send(c.bytes + "x");
  EXPECT_EQ(memcon_attr(), c.attr);
  MemCell cell = memcon_cell(0, 0);
  EXPECT_EQ(cell.ch, 'x');
  EXPECT_EQ(cell.attr, c.attr);
  EXPECT_EQ(memcon_info().cursor_x, 1);
}

// The attribute holds the foreground in the low digit and the background in the high one, with the
// red and blue bits swapped against the colour numbers: 31 gives 4 and 44 gives 1, hence 0x14.
// Reverse exchanges the two stored colours, so 0x14 becomes 0x41, and a following 32 replaces the
// new foreground to give 0x42. An empty number before a semicolon counts as 0 and resets, but one
// after the last semicolon adds nothing.
const ColourCase colour_cases[] = {
    {"RedOnBlue", "\x1b[31;44m", 0x14},
    {"Reverse", "\x1b[31;44m\x1b[7m", 0x41},
    {"ReverseTwice", "\x1b[31;44m\x1b[7;7m", 0x14},
    {"ReverseThenColour", "\x1b[31;44m\x1b[7m\x1b[32m", 0x42},
    {"Reset", "\x1b[31;44m\x1b[0m", 0x07},
    {"EmptyIsReset", "\x1b[31;44m\x1b[m", 0x07},
    {"LeadingSemicolonResets", "\x1b[44m\x1b[;31m", 0x04},
    {"TrailingSemicolonAddsNothing", "\x1b[44m\x1b[31;m", 0x14},
    {"IgnoredNumbers", "\x1b[31m\x1b[1m\x1b[4m\x1b[39m\x1b[49m\x1b[5;38;48;29m", 0x04},
    {"ReverseDefault", "\x1b[7m", 0x70},
    {"WhiteOnBlack", "\x1b[37;40m", 0x07},
    {"BlackOnWhite", "\x1b[30;47m", 0x70},
    {"YellowOnCyan", "\x1b[33;46m", 0x36},
    {"CyanOnYellowReversed", "\x1b[33;46;7m", 0x63},
    {"MagentaOnGreen", "\x1b[35;42m", 0x25},
    {"GreenOnMagenta", "\x1b[32;45m", 0x52},
    {"BlueOnRed", "\x1b[34;41m", 0x41},
    {"ColonSkipped", "\x1b[1:2m", 0x07},
    {"QuestionMarkSkipped", "\x1b[?5;32m", 0x02},
    {"SkippedCharacterIsNoNumber", "\x1b[44m\x1b[?32m", 0x12},
    {"SkippedAfterSemicolon", "\x1b[44;?31m", 0x14},
    {"LongestColourSequence", "\x1b[" + rep('0', 26) + "31m", 0x04},
};
INSTANTIATE_TEST_SUITE_P(Sequences, TerminalColour, ::testing::ValuesIn(colour_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalErase, KeepsCellColours) {
  start_console(true);
  con_set_attr(console_out, 0x24);
  con_write_out("hello", 5);
  con_write_out("\r\nworld", 7);
  // The current attribute is changed before erasing; if an erase used it, the cleared cells would
  // show 0x07 instead of their own 0x24.
  con_set_attr(console_out, 0x07);
  con_set_cursor(console_out, 2, 1);
  send("\x1b[K");
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(memcon_cell(x, 1).attr, 0x24) << x;
    // The cursor stands in column 2, so "wo" survives and the rest of the word becomes ch 0.
    EXPECT_EQ(memcon_cell(x, 1).ch, x < 2 ? "world"[x] : 0) << x;
  }
  send("\x1b[2J");
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(memcon_cell(x, 0).ch, 0) << x;
    EXPECT_EQ(memcon_cell(x, 0).attr, 0x24) << x;
    EXPECT_EQ(memcon_cell(x, 1).attr, 0x24) << x;
  }
  // This cell lies beyond the written text and still has the attribute it started with.
  EXPECT_EQ(memcon_cell(5, 0).attr, 0x07);
}

TEST(TerminalState, ResetRestoresStart) {
  start_console(true);
  // Moves the state away from its defaults: autowrap off, both colours changed, (3, 2) saved, and
  // a last sequence left without its final letter.
  send("\x1b[?7l\x1b[31;44m\x1b[3;4H\x1b[s\x1b[5");
  EXPECT_EQ(term.autowrap, 0);
  EXPECT_EQ(term.fg_index, 1);
  EXPECT_EQ(term.bg_index, 4);
  EXPECT_NE(term.esc_len, 0);
  term_reset();
  EXPECT_EQ(term.esc_len, 0);
  EXPECT_EQ(term.wrap_pending, 0);
  EXPECT_EQ(term.autowrap, 1);
  EXPECT_EQ(term.fg_index, 7);
  EXPECT_EQ(term.bg_index, 0);
  EXPECT_EQ(term.saved_x, 0);
  EXPECT_EQ(term.saved_y, 0);
  // The character must print as text instead of continuing the dropped sequence. It lands at (3,
  // 2) because term_reset clears the terminal state but does not move the screen cursor.
  send("z");
  EXPECT_EQ(memcon_row(2), std::string(3, ' ') + "z");
}

// Buffers narrower than 80 columns: the last column and the line are the
// buffer's own.
TEST(TerminalNarrow, LineEndAndEraseFollowWidth) {
  start_console(true, 40, 10);
  // The line-end correction has to apply after 40 characters here; with a fixed width of 80,
  // "next" would end up on row 2.
  send(rep('a', 40) + "\r\nnext\r\nmore");
  expect_rows({{0, rep('a', 40)}, {1, "next"}, {2, "more"}}, 10);
  send("\x1b[2;3H\x1b[K");
  expect_rows({{0, rep('a', 40)}, {1, "ne"}, {2, "more"}}, 10);
  send("\x1b[1;20H\x1b[2K");
  expect_rows({{1, "ne"}, {2, "more"}}, 10);
  // Of the 45 characters 39 are shown. The others aim at column 39, the last one of this buffer,
  // and are dropped.
  send("\x1b[?7l\x1b[4;1H" + rep('b', 45));
  expect_rows({{1, "ne"}, {2, "more"}, {3, rep('b', 39)}}, 10);
}

struct PipeCase {
  const char* name;
  std::string bytes;
  std::string out;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class TerminalPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(TerminalPipe, PassesCharacters) {
  const PipeCase& c = GetParam();
  start_console(false);
  send(c.bytes);
  EXPECT_EQ(memcon_take_out(), c.out);
  // Every case ends with its sequences either carried out or passed on, so nothing may still be
  // collected.
  EXPECT_EQ(term.esc_len, 0);
}

// Without a screen, recognised sequences disappear and unknown ones pass through unchanged.
// Handling that depends on a cursor position does not apply: a form feed stays one byte, a full
// line keeps its CR LF, and autowrap off drops no characters.
const PipeCase pipe_cases[] = {
    {"Text", "ab\r\n\t\b", "ab\r\n\t\b"},
    {"FullLineCrLf", A80 + "\r\n", A80 + "\r\n"},
    {"FormFeed", "x\fy", "x\fy"},
    {"AutowrapOffKeepsAll", "\x1b[?7l" + A80 + "b", A80 + "b"},
    {"ScreenSequencesVanish", "\x1b[2J\x1b[5;5H\x1b[K\x1b[1J\x1b[31mx\x1b[s\x1b[u", "x"},
    {"UnknownShown", "\x1b[2A\x1b(B\x1b" "7ABC", "\x1b[2A\x1b(B\x1b" "7ABC"},
    {"FullBufferShown", OVERFLOW + "A", OVERFLOW + "A"},
    {"HighBytes", "\x80\xff", "\x80\xff"},
};
INSTANTIATE_TEST_SUITE_P(NoScreen, TerminalPipe, ::testing::ValuesIn(pipe_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalPipe, StateMachineStillRuns) {
  start_console(false);
  // Both sequences are swallowed, yet they still update term: 33 sets foreground 3 and 42 sets
  // background 2.
  send("\x1b[?7l\x1b[33;42m");
  EXPECT_EQ(term.autowrap, 0);
  EXPECT_EQ(term.fg_index, 3);
  EXPECT_EQ(term.bg_index, 2);
  EXPECT_EQ(memcon_take_out(), "");
}

struct ScanCase {
  const char* text;
  int digits;
  uint32_t value;
};

TEST(ScanDecimal, ReadsLeadingDigits) {
  // Leading zeros count as digits, so "0042m" gives four digits and the value 42. On overflow the
  // digit count stays right while the value wraps: 4294967296 gives ten digits and 0.
  const ScanCase cases[] = {
      {"", 0, 0},         {"x12", 0, 0},      {"7", 1, 7},
      {"123;4", 3, 123},  {"0042m", 4, 42},   {"4294967295", 10, 4294967295u},
      {"4294967296", 10, 0},  // accumulated modulo 2^32
  };
  for (const ScanCase& c : cases) {
    // The preset 99 shows that the value is written even when there are no digits, where 0 is
    // expected.
    uint32_t value = 99;
    EXPECT_EQ(scan_decimal(c.text, &value), c.digits) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
