// Keys on the in-memory console: events are queued, then the codes, the
// strings for keys without a character and the numbers entered are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console/memcon.h"
#include "console/platform.h"

namespace {

constexpr uint32_t SHIFT = 0x0010;  // a modifier bit that adds no mark
constexpr uint16_t MOUSE_EVENT = 2;

InputEvent press(uint8_t ch, uint16_t vk = 0, uint32_t ctrl = 0) {
  return InputEvent{CON_KEY_EVENT, 1, vk, ch, ctrl};
}
InputEvent press_vk(uint16_t vk, uint32_t ctrl = 0) { return press(0, vk, ctrl); }
InputEvent release(uint8_t ch, uint16_t vk = 0) { return InputEvent{CON_KEY_EVENT, 0, vk, ch, 0}; }
InputEvent mouse() { return InputEvent{MOUSE_EVENT, 1, 0, 'm', 0}; }

void start_console() {
  memcon_reset(true, 80, 25);
  con_open_input();
  con_open_output();
}

void queue(const std::vector<InputEvent>& events) {
  for (const InputEvent& ev : events) memcon_push_event(ev);
}

struct CodeCase {
  const char* name;
  InputEvent event;
  int available;  // key_available, the event still pending
  int read;       // key_read, which takes it
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class KeyCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(KeyCode, AvailableThenRead) {
  const CodeCase& c = GetParam();
  start_console();
  queue({c.event});
  EXPECT_EQ(key_available(), c.available);
  EXPECT_EQ(key_available(), c.available);
  EXPECT_EQ(memcon_pending_input(), 1u);
  EXPECT_EQ(key_read(), c.read);
  EXPECT_EQ(memcon_pending_input(), 0u);
}

const CodeCase code_cases[] = {
    {"Letter", press('a', 0x41), 'a', 'a'},
    {"Enter", press(13, 0x0D), 13, 13},
    {"EscapeKey", press(27, 0x1B), 3, 3},
    {"CtrlC", press(3, 0x43, CON_LEFT_CTRL), 3, 3},
    {"CtrlLetterHasNoMark", press(24, 0x58, CON_RIGHT_CTRL), 24, 24},
    {"HighCharacterIsNegative", press(0xE9), -23, -23},
    {"LowestNegative", press(0x80), -128, -128},
    {"HighestNegative", press(0xFF), -1, -1},
    {"Left", press_vk(0x25), 0x125, 0x125},
    {"CtrlLeft", press_vk(0x25, CON_LEFT_CTRL), 0x125, 0x325},
    {"RightCtrlRight", press_vk(0x27, CON_RIGHT_CTRL), 0x127, 0x327},
    {"ShiftF5", press_vk(0x74, SHIFT), 0x174, 0x174},
    {"Delete", press_vk(0x2E), 0x12E, 0x12E},
    {"ShiftAlone", press_vk(0x10, SHIFT), 0x110, 0x110},
    {"CtrlAlone", press_vk(0x11, CON_LEFT_CTRL), 0x111, 0x311},
    {"WideVirtualKeyGetsNoCtrlMark", press_vk(0x2FF), 0x1FF, 0x1FF},
};
INSTANTIATE_TEST_SUITE_P(Events, KeyCode, ::testing::ValuesIn(code_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(KeyQueue, NothingPending) {
  start_console();
  EXPECT_EQ(key_available(), 0);
  EXPECT_EQ(key_read(), 0);
}

TEST(KeyQueue, AvailableRemovesOneNonPressPerCall) {
  start_console();
  queue({release('a', 0x41), mouse(), press('b', 0x42)});
  EXPECT_EQ(key_available(), 0);
  EXPECT_EQ(memcon_pending_input(), 2u);
  EXPECT_EQ(key_available(), 0);
  EXPECT_EQ(memcon_pending_input(), 1u);
  EXPECT_EQ(key_available(), 'b');
  EXPECT_EQ(key_read(), 'b');
  EXPECT_EQ(key_available(), 0);
}

TEST(KeyQueue, ReadTakesNonPressAsNoKey) {
  start_console();
  queue({release(27, 0x1B), mouse(), press(27, 0x1B)});
  EXPECT_EQ(key_read(), 0);
  EXPECT_EQ(key_read(), 0);
  EXPECT_EQ(key_read(), 3);
  EXPECT_EQ(memcon_pending_input(), 0u);
}

TEST(KeySequences, StringsForKeysWithoutCharacter) {
  struct Row {
    int code;
    const char* sent;  // null: nothing is sent
  };
  const Row rows[] = {
      {0x121, "\x1b[5~"},  {0x122, "\x1b[6~"},  {0x123, "\x1b[4~"},  {0x124, "\x1b[1~"},
      {0x125, "\x1b[D"},   {0x325, "\x1bOD"},   {0x126, "\x1b[A"},   {0x326, "\x1b[A"},
      {0x127, "\x1b[C"},   {0x327, "\x1bOC"},   {0x128, "\x1b[B"},   {0x12D, "\x1b[2~"},
      {0x12E, "\x7f"},     {0x32E, "\x7f"},     {0x170, "\x1b[11~"}, {0x173, "\x1b[14~"},
      {0x174, "\x1b[15~"}, {0x374, "\x1b[15~"}, {0x175, "\x1b[17~"}, {0x179, "\x1b[21~"},
      {0x17A, "\x1b[23~"}, {0x17B, "\x1b[24~"}, {0x37B, "\x1b[24~"},
      {0x110, nullptr},    {0x111, nullptr},    {0x312, nullptr},    {0x114, nullptr},
      {0x113, nullptr},    {0x17C, nullptr},    {0x12C, nullptr},    {0x100, nullptr},
      {0x25, nullptr},     {'a', nullptr},      {-1, nullptr},       {3, nullptr},
  };
  for (const Row& r : rows) {
    const char* got = key_sequences(r.code);
    if (r.sent == nullptr) {
      EXPECT_EQ(got, nullptr) << std::hex << r.code;
    } else {
      ASSERT_NE(got, nullptr) << std::hex << r.code;
      EXPECT_STREQ(got, r.sent) << std::hex << r.code;
    }
  }
}

TEST(KeySequences, FunctionKeysSkipSixteenAndTwentyTwo) {
  const int numbers[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) {
    const std::string want = "\x1b[" + std::to_string(numbers[i]) + "~";
    const char* got = key_sequences(0x170 + i);
    ASSERT_NE(got, nullptr) << "F" << i + 1;
    EXPECT_EQ(std::string(got), want) << "F" << i + 1;
  }
}

// Input ends after the keys of each case, so an entry that wants more gives up.
struct NumberCase {
  const char* name;
  std::vector<InputEvent> keys;
  int count;
  int value;
  const char* echo;
  size_t left;         // events still pending afterwards
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

std::vector<InputEvent> text(const char* s) {
  std::vector<InputEvent> v;
  for (; *s; ++s) v.push_back(press(static_cast<uint8_t>(*s)));
  return v;
}

std::vector<InputEvent> operator+(std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ReadNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, EchoesAndReturns) {
  const NumberCase& c = GetParam();
  start_console();
  queue(c.keys);
  memcon_end_input();
  EXPECT_EQ(read_number(c.count), c.value);
  EXPECT_EQ(memcon_take_out(), c.echo);
  EXPECT_EQ(memcon_pending_input(), c.left);
}

const NumberCase number_cases[] = {
    {"EnterEndsEarly", text("1axF\r"), 4, 0x1AF, "1AF", 0},
    {"FourDigitsEndWithoutEnter", text("001bZ"), 4, 0x1B, "001B", 1},
    {"EnterFirst", text("\r"), 4, 0, "", 0},
    {"EscapeCancels", text("12\x1b" "3"), 4, -1, "12", 1},
    {"CtrlCCancels", text("7") + std::vector<InputEvent>{press(3, 0x43, CON_LEFT_CTRL)}, 4, -1, "7", 0},
    {"IgnoresOtherKeys", text("g-\b") + std::vector<InputEvent>{press_vk(0x25), press_vk(0x70)} + text("cD\r"),
     4, 0xCD, "CD", 0},
    {"IgnoresHighCharacters", std::vector<InputEvent>{press(0xC1), press(0xE1)} + text("9\r"), 4, 9, "9", 0},
    {"OneDigit", text("AB"), 1, 0xA, "A", 1},
    {"LargestFourDigits", text("ffff"), 4, 0xFFFF, "FFFF", 0},
    {"CountLimitedToSeven", text("FFFFFFFF"), 8, 0xFFFFFFF, "FFFFFFF", 1},
    {"EndOfInputCancels", text("12"), 4, -1, "12", 0},
    {"EndOfInputBeforeAnyKey", {}, 4, -1, "", 0},
    {"KeysBeforeEndStillCount", text("5\r"), 4, 5, "5", 0},
};
INSTANTIATE_TEST_SUITE_P(Keys, ReadNumber, ::testing::ValuesIn(number_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A release makes key_available report nothing once: the entry waits one
// poll interval and goes on with the keys behind it.
TEST(ReadNumberPolling, SleepsBetweenPolls) {
  start_console();
  queue({press('1'), release('1'), mouse(), press('2'), press(13)});
  memcon_end_input();
  EXPECT_EQ(read_number(4), 0x12);
  EXPECT_EQ(memcon_take_out(), "12");
  EXPECT_EQ(memcon_sleep_calls(), 2u);
  EXPECT_EQ(memcon_slept_ms(), 100u);
}

TEST(ReadNumberPolling, NoSleepWhileKeysAreWaiting) {
  start_console();
  queue(text("abc\r"));
  memcon_end_input();
  EXPECT_EQ(read_number(4), 0xABC);
  EXPECT_EQ(memcon_sleep_calls(), 0u);
}

}  // namespace
