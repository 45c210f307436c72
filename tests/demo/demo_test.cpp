// The demo firmware on the whole simulator: the image runs through the
// simulation loop on the in-memory console, keys are typed into it, and the
// screen model shows what a person would see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/driver.h"
#include "console/memcon.h"
#include "console/platform.h"
#include "loader/hex.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr const char* kPrompt = "corvane> ";
constexpr uint64_t kSteps = 3000000;  // enough for the banner, a few dozen keys and a command
constexpr int kTallRows = 50;          // command output never scrolls the window

// Virtual-key codes of keys without a character.
constexpr uint16_t KEY_VK_END = 0x23, KEY_VK_HOME = 0x24, KEY_VK_LEFT = 0x25, KEY_VK_UP = 0x26, KEY_VK_RIGHT = 0x27,
                   KEY_VK_DOWN = 0x28, KEY_VK_INSERT = 0x2D, KEY_VK_DELETE = 0x2E, KEY_VK_F5 = 0x74;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

void erase_all(std::string& text, const std::string& what) {
  for (size_t pos; (pos = text.find(what)) != std::string::npos;) text.erase(pos, what.size());
}

// A key typed by the person: text (one key press per byte) or a key without
// a character.
struct Key {
  const char* text = nullptr;
  uint16_t vk = 0;
  bool ctrl = false;
};
Key text(const char* t) { return Key{t, 0, false}; }
Key vk(uint16_t code, bool ctrl = false) { return Key{nullptr, code, ctrl}; }

void push_keys(const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    if (k.text) memcon_push_text(k.text);
    else memcon_push_vk(k.vk, k.ctrl);
  }
}

// CRC-16/CCITT (polynomial 0x1021, start 0xFFFF, MSB first), bit by bit.
uint16_t crc_ccitt(const uint8_t* data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

class Demo : public ::testing::Test {
 protected:
  // A machine fresh from reset with the demo loaded, as the driver leaves it.
  void boot(bool terminal, int rows) {
    memcon_reset(terminal, 80, rows);
    console_in = con_open_input();
    console_out = con_open_output();
    std::memset(memory, 0, 0x1000);
    std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
    std::memset(reg, 0, sizeof reg);
    std::memset(breakpoints, 0, sizeof breakpoints);
    rx_in = rx_out = 0;
    cycles = 0;
    step_mode = 0;
    mpy_mode = 0;
    frequency = 4000000;
    slice_cycles = frequency / 220;
    cycles_per_ms = frequency / 1000;
    const std::string path = std::string(CORVANE_FIRMWARE_DIR) + "/demo.hex";
    ASSERT_EQ(hex_load(path.c_str(), memory, sizeof memory), 0) << memcon_take_out();
    mcu_reset();
    memcon_take_out();
    start_tick = clk_tick_ms();
  }

  void boot_screen(int rows = kTallRows) { boot(true, rows); }

  // Runs the keys through the firmware in one call of the loop, so that its
  // start line lands on the screen before the banner clears it.
  void type(const std::vector<Key>& keys, uint64_t steps = kSteps) {
    push_keys(keys);
    result = run_simulation(steps);
    out += memcon_take_out();
    err += memcon_take_err();
  }

  // Expects a run that goes on quietly: nothing on standard error, every key
  // taken, still running.
  void expect_clean_run() {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(memcon_pending_input(), 0u);
    EXPECT_EQ(rx_in, rx_out) << "typed characters still wait for the firmware";
  }

  int rows() const { return memcon_info().bottom + 1; }

  // The last row that reads exactly so, or -1.
  int find_row(const std::string& text) const {
    int found = -1;
    for (int y = 0; y < rows(); ++y)
      if (memcon_row(y) == text) found = y;
    return found;
  }

  int first_row(const std::string& text) const {
    for (int y = 0; y < rows(); ++y)
      if (memcon_row(y) == text) return y;
    return -1;
  }

  std::string screen() const {
    std::string s;
    for (int y = 0; y < rows(); ++y) s += memcon_row(y) + "\n";
    return s;
  }

  // The rows after the echo of a command line, up to the next prompt.
  std::vector<std::string> output_of(const std::string& line) const {
    std::vector<std::string> lines;
    int y = find_row(kPrompt + line);
    if (y < 0) {
      ADD_FAILURE() << "no row shows the command " << line << ":\n" << screen();
      return lines;
    }
    for (++y; y < rows() && memcon_row(y).rfind("corvane>", 0) != 0; ++y)
      lines.push_back(memcon_row(y));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  int result = -1;
  std::string out, err;
};

// ---- banner -----------------------------------------------------------------

TEST_F(Demo, BannerFitsAnEightyByTwentyFourWindow) {
  boot_screen(24);
  type({});
  expect_clean_run();
  // Nothing scrolled: the title bar is still on the second row.
  EXPECT_NE(memcon_row(1).find("Corvane - an MSP430 instruction-set simulator"),
            std::string::npos)
      << screen();
  const std::string s = screen();
  for (const char* hint : {"Ctrl-X", "ends the run", "Ctrl-B", "enters the debugger",
                           "Enter/Space step", "B breakpoint", "C steps over", "G goes on",
                           "Type help for the commands, exit to leave."})
    EXPECT_NE(s.find(hint), std::string::npos) << hint << " missing:\n" << s;
  // The last column stays empty, so no banner line wraps.
  for (int y = 0; y < rows(); ++y) EXPECT_EQ(memcon_cell(79, y).ch, 0) << "row " << y;
  // The prompt waits below the banner, in plain white on black.
  const ScreenInfo info = memcon_info();
  EXPECT_EQ(memcon_row(info.cursor_y), "corvane>");
  EXPECT_EQ(info.cursor_x, 9);
  EXPECT_EQ(memcon_attr(), 0x07);
}

TEST_F(Demo, BannerBarsAreColoured) {
  boot_screen(24);
  type({});
  // White on blue for the bars, the title in yellow on blue.
  EXPECT_EQ(memcon_cell(1, 1).attr, 0x17);
  EXPECT_EQ(memcon_cell(78, 2).attr, 0x17);
  const int title = static_cast<int>(memcon_row(1).find("Corvane"));
  ASSERT_GT(title, 0);
  EXPECT_EQ(memcon_cell(title, 1).attr, 0x16);
  // Outside the bars the background stays black.
  EXPECT_EQ(memcon_cell(0, 1).attr & 0x70, 0x00);
  EXPECT_EQ(memcon_cell(1, 4).attr & 0x70, 0x00);
}

// ---- the line editor -----------------------------------------------------------

TEST_F(Demo, TypedCharactersAreEchoedAtTheCursor) {
  boot_screen();
  type({text("hello")});
  expect_clean_run();
  const ScreenInfo info = memcon_info();
  EXPECT_EQ(memcon_row(info.cursor_y), "corvane> hello");
  EXPECT_EQ(info.cursor_x, 14);
  // Nothing ran yet: no row below the line.
  EXPECT_EQ(memcon_row(info.cursor_y + 1), "");
}

struct EditCase {
  const char* name;
  std::vector<Key> keys;  // typed before Enter; the line must end up as "mul 6 7"
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class LineEdit : public Demo, public ::testing::WithParamInterface<EditCase> {};

// The row must show exactly the line that runs: a stale character left by a
// missing erase, or a cursor in the wrong place, shows as a different row.
TEST_P(LineEdit, ShowsAndRunsTheEditedLine) {
  boot_screen();
  std::vector<Key> keys = GetParam().keys;
  keys.push_back(text("\r"));
  type(keys);
  expect_clean_run();
  EXPECT_EQ(output_of("mul 6 7"), std::vector<std::string>{"6 * 7 = 42 (0x0000002A)"})
      << screen();
}

const Key BS = text("\b");

INSTANTIATE_TEST_SUITE_P(
    Demo, LineEdit,
    ::testing::Values(
        EditCase{"plain", {text("mul 6 7")}},
        EditCase{"backspace_at_end", {text("mul 6 8"), BS, text("7")}},
        EditCase{"backspace_in_middle", {text("mul 6 77"), vk(KEY_VK_LEFT), BS}},
        EditCase{"backspace_at_start_does_nothing", {text("mul 6 7"), vk(KEY_VK_HOME), BS}},
        EditCase{"left_then_insert", {text("mul 67"), vk(KEY_VK_LEFT), text(" ")}},
        EditCase{"ctrl_left_moves_too", {text("mul 67"), vk(KEY_VK_LEFT, true), text(" ")}},
        EditCase{"left_stops_at_start", {text("ul 6 7"), vk(KEY_VK_HOME), vk(KEY_VK_LEFT), text("m")}},
        EditCase{"right_moves_back", {text("mul 6 "), vk(KEY_VK_LEFT), vk(KEY_VK_LEFT), vk(KEY_VK_RIGHT),
                                      vk(KEY_VK_RIGHT), vk(KEY_VK_RIGHT), text("7")}},
        EditCase{"home_then_insert", {text("ul 6 7"), vk(KEY_VK_HOME), text("m")}},
        EditCase{"end_after_home", {text("mul 6"), vk(KEY_VK_HOME), vk(KEY_VK_END), text(" 7")}},
        EditCase{"delete_under_cursor", {text("mul 6 97"), vk(KEY_VK_LEFT), vk(KEY_VK_LEFT),
                                         vk(KEY_VK_DELETE)}},
        EditCase{"delete_at_end_takes_the_last", {text("mul 6 78"), vk(KEY_VK_DELETE)}},
        EditCase{"escape_drops_the_line", {text("junk"), text("\x1b"), text("mul 6 7")}},
        EditCase{"down_clears_the_line", {text("mul 123 456"), vk(KEY_VK_DOWN), text("mul 6 7")}},
        EditCase{"other_keys_are_ignored", {text("mul 6"), vk(KEY_VK_F5), vk(KEY_VK_INSERT),
                                            text(" 7")}},
        EditCase{"up_without_history_does_nothing", {vk(KEY_VK_UP), text("mul 6 7")}},
        EditCase{"lf_ends_a_line_too", {text("mul 6 7\n")}},
        EditCase{"delete_at_start", {text("  mul 6 7"), vk(KEY_VK_HOME), vk(KEY_VK_DELETE),
                                     vk(KEY_VK_DELETE)}}),
    [](const ::testing::TestParamInfo<EditCase>& p) { return std::string(p.param.name); });

TEST_F(Demo, CancelShowsTheDroppedLineAndRunsNothing) {
  boot_screen();
  type({text("mul 2 3"), text("\x1b"), text("\r")});
  expect_clean_run();
  EXPECT_GE(find_row("corvane> mul 2 3^C"), 0) << screen();
  EXPECT_EQ(screen().find("2 * 3"), std::string::npos);
}

TEST_F(Demo, UpRecallsThePreviousLineForEditing) {
  boot_screen();
  type({text("mul 6 7\r"), vk(KEY_VK_UP), text("\r"), vk(KEY_VK_UP), BS, text("8\r")});
  expect_clean_run();
  const int first = first_row("6 * 7 = 42 (0x0000002A)");
  ASSERT_GE(first, 0) << screen();
  EXPECT_EQ(memcon_row(first + 1), "corvane> mul 6 7");
  EXPECT_EQ(memcon_row(first + 2), "6 * 7 = 42 (0x0000002A)");
  EXPECT_EQ(memcon_row(first + 3), "corvane> mul 6 8");
  EXPECT_EQ(memcon_row(first + 4), "6 * 8 = 48 (0x00000030)");
}

TEST_F(Demo, UpErasesALongerLineItReplaces) {
  boot_screen();
  type({text("mul 6 7\r"), text("mul 100 200 300 400"), vk(KEY_VK_UP), text("\r")});
  expect_clean_run();
  EXPECT_EQ(output_of("mul 6 7").size(), 1u) << screen();
  EXPECT_EQ(find_row("corvane> mul 6 7"), find_row("6 * 7 = 42 (0x0000002A)") - 1);
  EXPECT_EQ(screen().find("usage"), std::string::npos) << screen();
}

TEST_F(Demo, LongLineStopsAtSixtyFourCharacters) {
  boot_screen();
  const std::string typed(70, 'a');
  type({text(typed.c_str()), text("\r")});
  expect_clean_run();
  const std::string kept(64, 'a');
  EXPECT_GE(find_row(kPrompt + kept), 0) << screen();
  EXPECT_NE(screen().find("Unknown command: " + kept.substr(0, 40)), std::string::npos);
}

// ---- commands -------------------------------------------------------------------

struct MulCase {
  const char* line;
  uint32_t a, b;
};

void PrintTo(const MulCase& c, std::ostream* os) { *os << c.line; }

class Mul : public Demo, public ::testing::WithParamInterface<MulCase> {};

TEST_P(Mul, PrintsTheProductFromTheMultiplier) {
  const MulCase& c = GetParam();
  boot_screen();
  type({text(c.line), text("\r")});
  expect_clean_run();
  const uint32_t product = c.a * c.b;
  EXPECT_EQ(output_of(c.line),
            std::vector<std::string>{format("%u * %u = %u (0x%08X)", c.a, c.b, product, product)})
      << screen();
  // The product came from the hardware multiplier, in unsigned mode.
  EXPECT_EQ(mpy_mode, 0);
  EXPECT_EQ(static_cast<uint32_t>(mem_word(RESHI)) << 16 | mem_word(RESLO), product);
}

INSTANTIATE_TEST_SUITE_P(Demo, Mul,
                         ::testing::Values(MulCase{"mul 6 7", 6, 7},
                                           MulCase{"mul 0 9", 0, 9},
                                           MulCase{"mul 255 257", 255, 257},
                                           MulCase{"mul 1000 1000", 1000, 1000},
                                           MulCase{"mul 65535 65535", 65535, 65535},
                                           MulCase{"mul 0x10 0X1f", 16, 31},
                                           MulCase{"mul 0xFFFF 2", 65535, 2},
                                           MulCase{"MUL 3 5", 3, 5},
                                           MulCase{"  mul   6   7", 6, 7}));

struct MessageCase {
  const char* line;
  std::vector<std::string> rows;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.line; }

class Message : public Demo, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Message, AnswersBadInputWithAShortMessage) {
  const MessageCase& c = GetParam();
  boot_screen();
  type({text(c.line), text("\r")});
  expect_clean_run();
  EXPECT_EQ(output_of(c.line), c.rows) << screen();
}

const char* const kNotANumber = "Not a number from 0 to 65535: ";

INSTANTIATE_TEST_SUITE_P(
    Demo, Message,
    ::testing::Values(
        MessageCase{"frobnicate", {"Unknown command: frobnicate (help lists the commands)"}},
        MessageCase{"mul", {"usage: mul A B"}},
        MessageCase{"mul 6", {"usage: mul A B"}},
        MessageCase{"mul 1 2 3", {"usage: mul A B"}},
        MessageCase{"mul 1 2 3 4 5 6", {"usage: mul A B"}},
        MessageCase{"mul 65536 2", {std::string(kNotANumber) + "65536"}},
        MessageCase{"mul 6 x7", {std::string(kNotANumber) + "x7"}},
        MessageCase{"mul 0x 7", {std::string(kNotANumber) + "0x"}},
        MessageCase{"mul 6 -1", {std::string(kNotANumber) + "-1"}},
        MessageCase{"mul 0x10000 1", {std::string(kNotANumber) + "0x10000"}},
        MessageCase{"dump", {"usage: dump ADDR [N]"}},
        MessageCase{"dump 12345", {std::string(kNotANumber) + "12345"}},
        MessageCase{"dump 1100 0", {"N is from 1 to 4096"}},
        MessageCase{"dump 1100 4097", {"N is from 1 to 4096"}},
        MessageCase{"dump 1100 1x", {std::string(kNotANumber) + "1x"}},
        MessageCase{"count 0", {"N is from 1 to 65535"}},
        MessageCase{"count 1 2", {"usage: count [N]"}},
        MessageCase{"crc 5", {"usage: crc"}},
        MessageCase{"colors red", {"usage: colors"}}));

TEST_F(Demo, EmptyLineJustPromptsAgain) {
  boot_screen();
  type({text("\r   \r")});
  expect_clean_run();
  const int first = find_row("corvane>");
  ASSERT_GE(first, 2) << screen();
  EXPECT_EQ(memcon_row(first - 1), "corvane>");
  EXPECT_EQ(memcon_row(first - 2), "corvane>");
}

TEST_F(Demo, HelpListsEveryCommandOnOneRowEach) {
  boot_screen();
  type({text("help\r")});
  expect_clean_run();
  const std::vector<std::string> lines = output_of("help");
  ASSERT_FALSE(lines.empty()) << screen();
  EXPECT_EQ(lines.front(), "Commands:");
  for (const char* name : {"help", "mul", "dump", "crc", "count", "colors", "clear", "exit"}) {
    int found = 0;
    for (const std::string& l : lines)
      if (l.rfind(std::string("  ") + name + " ", 0) == 0) ++found;
    EXPECT_EQ(found, 1) << name;
  }
  bool pacing_noted = false;
  for (const std::string& l : lines) {
    EXPECT_LT(l.size(), 80u) << l;
    if (l.rfind("  count", 0) == 0) pacing_noted = l.find("-f 4000000") != std::string::npos;
  }
  EXPECT_TRUE(pacing_noted) << "the count line must say which clock it assumes";
}

// The rows of a dump, built from memory as the test sees it.
std::vector<std::string> dump_rows(uint16_t addr, unsigned count) {
  std::vector<std::string> rows;
  while (count) {
    const unsigned n = count < 16 ? count : 16;
    std::string row = format("%04X: ", addr);
    std::string ascii;
    for (unsigned i = 0; i < 16; ++i) {
      const uint16_t a = static_cast<uint16_t>(addr + i);
      if (i >= n) {
        row += "   ";
      } else if (a == U0RXBUF || a == U1RXBUF) {
        row += "-- ";
        ascii += '.';
      } else {
        row += format("%02X ", memory[a]);
        ascii += memory[a] >= 0x20 && memory[a] < 0x7F ? static_cast<char>(memory[a]) : '.';
      }
    }
    row += " " + ascii;
    rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    addr = static_cast<uint16_t>(addr + n);
    count -= n;
  }
  return rows;
}

struct DumpCase {
  const char* line;
  uint16_t addr;
  unsigned count;  // bytes shown
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.line; }

class Dump : public Demo, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(Dump, ShowsMemoryInHexAndAscii) {
  const DumpCase& c = GetParam();
  boot_screen();
  type({text(c.line), text("\r")});
  // Reading the 16-bit registers by bytes, or the receive buffers at all,
  // would show on standard error or swallow keys.
  expect_clean_run();
  EXPECT_EQ(output_of(c.line), dump_rows(c.addr, c.count)) << screen();
}

INSTANTIATE_TEST_SUITE_P(
    Demo, Dump,
    ::testing::Values(DumpCase{"dump 1100", 0x1100, 64},
                      DumpCase{"dump 0x1100 40", 0x1100, 40},
                      DumpCase{"dump 1103 0x11", 0x1103, 17},
                      DumpCase{"dump fff8 64", 0xFFF8, 8},       // stops at the top
                      DumpCase{"dump FFFF", 0xFFFF, 1},
                      DumpCase{"dump 0120 4", 0x0120, 4},        // WDTCTL reads 0x69xx
                      DumpCase{"dump 0125 6", 0x0125, 6},        // odd start in 16-bit area
                      DumpCase{"dump 0070 7", 0x0070, 7},        // U0RXBUF not read
                      DumpCase{"dump 0078 7", 0x0078, 7},        // U1RXBUF not read
                      DumpCase{"dump 0 3", 0x0000, 3}));

// The demo's own texts appear in the ASCII column of a dump of its image.
TEST_F(Demo, DumpShowsTextInTheImage) {
  boot_screen();
  const uint8_t needle[] = {'G', 'o', 'o', 'd', 'b', 'y', 'e', '.'};
  const uint8_t* end = memory + 0x10000;
  const uint8_t* hit = std::search(static_cast<const uint8_t*>(memory + 0x1100), end, needle, needle + 8);
  ASSERT_NE(hit, end);
  const uint16_t addr = static_cast<uint16_t>(hit - memory);
  const std::string line = format("dump %04X 8", addr);
  type({text(line.c_str()), text("\r")});
  expect_clean_run();
  const std::vector<std::string> lines = output_of(line);
  ASSERT_EQ(lines.size(), 1u) << screen();
  EXPECT_NE(lines[0].find(" Goodbye."), std::string::npos) << lines[0];
}

TEST(DemoCrc, ReferenceMatchesTheKnownCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(crc_ccitt(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);
}

class Crc : public Demo, public ::testing::WithParamInterface<int> {};

// The image as loaded, and with a changed byte in erased flash: the firmware
// must compute over what is there.
TEST_P(Crc, MatchesTheFlashImage) {
  boot_screen();
  if (GetParam() >= 0) memory[0xF000 + GetParam()] = 0x5A;
  const uint16_t want = crc_ccitt(memory + 0x1100, 0x10000 - 0x1100);
  type({text("crc\r")}, 6000000);
  expect_clean_run();
  EXPECT_EQ(output_of("crc"),
            std::vector<std::string>{format("CRC-16/CCITT of 1100-FFFF: 0x%04X", want)})
      << screen();
}

INSTANTIATE_TEST_SUITE_P(Demo, Crc, ::testing::Values(-1, 0, 0x0FFF));

TEST_F(Demo, ColorsShowsEveryForegroundOnEveryBackground) {
  // Console attribute bits of the colour indexes 0-7, as foreground.
  constexpr uint8_t kFg[8] = {0x00, 0x04, 0x02, 0x06, 0x01, 0x05, 0x03, 0x07};
  boot_screen();
  type({text("colors\r")});
  expect_clean_run();
  const int top = find_row(std::string(kPrompt) + "colors");
  ASSERT_GE(top, 0) << screen();
  EXPECT_EQ(memcon_row(top + 1),
            "bg\\fg   black   red     green   yellow  blue    magenta cyan    white")
      << screen();
  for (int bg = 0; bg < 8; ++bg) {
    const int y = top + 2 + bg;
    for (int fg = 0; fg < 8; ++fg) {
      const int x = 8 + 8 * fg;
      std::string cell;
      for (int i = 0; i < 8; ++i) {
        cell += static_cast<char>(memcon_cell(x + i, y).ch);
        EXPECT_EQ(memcon_cell(x + i, y).attr, kFg[fg] | kFg[bg] << 4)
            << "fg " << fg << " bg " << bg << " column " << x + i;
      }
      EXPECT_EQ(cell, format("  3%d;4%d ", fg, bg));
    }
    EXPECT_EQ(memcon_cell(0, y).attr, 0x07) << "row label " << bg;
  }
  EXPECT_EQ(memcon_row(top + 10), "corvane>");
  EXPECT_EQ(memcon_attr(), 0x07);
}

TEST_F(Demo, ClearLeavesOnlyThePrompt) {
  boot_screen();
  type({text("help\rclear\r")});
  expect_clean_run();
  EXPECT_EQ(memcon_row(0), "corvane>");
  for (int y = 1; y < rows(); ++y) EXPECT_EQ(memcon_row(y), "") << "row " << y;
  EXPECT_EQ(memcon_info().cursor_y, 0);
  EXPECT_EQ(memcon_info().cursor_x, 9);
}

// ---- exit ------------------------------------------------------------------------

TEST_F(Demo, ExitSaysGoodbyeAndEndsTheRun) {
  boot(false, 25);
  type({text("exit\rmul 6 7\r")});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(reg[PC], 0xFFFF);
  EXPECT_EQ(err, "MCU halted; no PC vector...\n");
  // The goodbye is the last thing shown: no state picture, and the line typed
  // after exit never ran.
  const std::string tail = "exit\r\nGoodbye.\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST_F(Demo, ExitOnScreen) {
  boot_screen();
  type({text("exit\r")});
  EXPECT_EQ(result, 1);
  const std::vector<std::string> want = {"Goodbye.", "MCU halted; no PC vector..."};
  EXPECT_EQ(output_of("exit"), want) << screen();
}

// ---- count -------------------------------------------------------------------

// Runs in small steps on plain output and notes the cycle count at which
// each new piece of text first appeared.
class Count : public Demo {
 protected:
  void SetUp() override { boot(false, 25); }

  // Steps until text appears in the output (true) or the cycle budget runs out.
  bool run_until(const std::string& want, uint64_t budget) {
    const uint64_t stop = cycles + budget;
    while (cycles < stop) {
      if (run_simulation(200) != 0) return false;
      std::string chunk = memcon_take_out();
      erase_all(chunk, "Running MCU simulation...\n");
      out += chunk;
      err += memcon_take_err();
      if (out.find(want) != std::string::npos) return true;
    }
    return false;
  }

  static constexpr uint64_t kSecond = 4000000;
};

TEST_F(Count, TicksEveryFourMillionCycles) {
  memcon_push_text("count 3\r");
  ASSERT_TRUE(run_until("Elapsed: 0 s", kSecond)) << out;
  uint64_t last = cycles;
  for (int s = 1; s <= 3; ++s) {
    ASSERT_TRUE(run_until(format("\rElapsed: %d s", s), 2 * kSecond)) << out;
    const uint64_t gap = cycles - last;
    // One part in a thousand covers the printing and the step size here.
    EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(kSecond), kSecond / 1000.0)
        << "second " << s;
    last = cycles;
  }
  ASSERT_TRUE(run_until("Done.\r\n", kSecond)) << out;
  EXPECT_EQ(out.find("Elapsed: 4"), std::string::npos);
  EXPECT_LT(cycles - last, 100000u) << "the count ends right after its last second";
  EXPECT_EQ(err, "");
}

TEST_F(Count, AKeyStopsItWithinAMillisecond) {
  memcon_push_text("count\r");
  ASSERT_TRUE(run_until("\rElapsed: 1 s", 2 * kSecond)) << out;
  memcon_push_char('q');
  const uint64_t pressed = cycles;
  ASSERT_TRUE(run_until("Stopped.\r\n", kSecond)) << out;
  // The key reaches U0RXBUF at the next chunk; the count looks every 4000 cycles.
  EXPECT_LT(cycles - pressed, 4000u + 2000u);
  // The key that stopped the count is not taken as the next command.
  memcon_push_text("mul 2 3\r");
  ASSERT_TRUE(run_until("2 * 3 = 6", kSecond)) << out;
  EXPECT_EQ(out.find("Unknown command"), std::string::npos) << out;
  EXPECT_NE(out.find("Stopped.\r\ncorvane> mul 2 3"), std::string::npos) << out;
  EXPECT_EQ(err, "");
}

}  // namespace
