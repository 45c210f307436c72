// The key decoder: byte sequences from a terminal and the key events they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keydecode.h"

namespace {

struct Key {
  uint16_t vk;
  uint8_t ch;
  bool ctrl;
};

bool operator==(const Key& a, const Key& b) { return a.vk == b.vk && a.ch == b.ch && a.ctrl == b.ctrl; }

void PrintTo(const Key& k, std::ostream* os) {
  *os << "{vk 0x" << std::hex << k.vk << ", ch 0x" << int(k.ch) << (k.ctrl ? ", ctrl}" : "}");
}

// Bytes that arrive together at time at_ms.
struct Burst {
  std::string bytes;
  uint32_t at_ms;
};

struct DecodeCase {
  const char* name;
  std::vector<Burst> input;
  std::vector<Key> keys;
};

Key ch(uint8_t c, bool ctrl = false) {
  InputEvent ev = kd_char_event(c, ctrl);
  return Key{ev.vk, c, ctrl};
}
Key vk(uint16_t v, bool ctrl = false) { return Key{v, 0, ctrl}; }

std::vector<Key> decode(const std::vector<Burst>& input, uint32_t end_ms) {
  KeyDecoder d;
  kd_reset(&d);
  std::vector<Key> keys;
  auto take = [&](const KeyEvents& ev) {
    for (int i = 0; i < ev.n; ++i) {
      EXPECT_EQ(ev.ev[i].type, CON_KEY_EVENT);
      EXPECT_EQ(ev.ev[i].key_down, 1);
      keys.push_back(Key{ev.ev[i].vk, ev.ev[i].ch, (ev.ev[i].ctrl_state & (CON_LEFT_CTRL | CON_RIGHT_CTRL)) != 0});
    }
  };
  for (const Burst& b : input) {
    KeyEvents ev{};
    kd_tick(&d, b.at_ms, &ev);
    take(ev);
    for (char c : b.bytes) {
      KeyEvents one{};
      kd_feed(&d, static_cast<uint8_t>(c), b.at_ms, &one);
      take(one);
    }
  }
  KeyEvents ev{};
  kd_tick(&d, end_ms, &ev);
  take(ev);
  EXPECT_FALSE(kd_waiting(&d));
  return keys;
}

class KeyDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecode, GivesTheKeys) {
  const DecodeCase& c = GetParam();
  uint32_t last = c.input.empty() ? 0 : c.input.back().at_ms;
  EXPECT_EQ(decode(c.input, last + KD_ESC_TIMEOUT_MS), c.keys);
}

const std::string ESC = "\x1b";

const DecodeCase decode_cases[] = {
    {"Printable", {{"aZ ~0", 0}}, {ch('a'), ch('Z'), ch(' '), ch('~'), ch('0')}},
    {"ControlLetters", {{"\x01\x02\x18\x1a", 0}}, {ch(1, true), ch(2, true), ch(24, true), ch(26, true)}},
    {"TabEnterCtrlH", {{"\t\r\b\n", 0}}, {ch(9), ch(13), ch(8), ch(10, true)}},
    {"HighControls", {{"\x1c\x1d\x1e\x1f", 0}}, {ch(0x1c, true), ch(0x1d, true), ch(0x1e, true), ch(0x1f, true)}},
    {"DeleteIsBackspace", {{"\x7f", 0}}, {ch(8)}},
    {"NulGivesNothing", {{std::string(1, '\0') + "x", 0}}, {ch('x')}},
    {"EscAloneAfterTimeOut", {{ESC, 0}}, {ch(27)}},
    {"EscThenLateKey", {{ESC, 0}, {"a", 40}}, {ch(27), ch('a')}},
    {"AltLetter", {{ESC + "a", 0}}, {ch('a')}},
    {"AltControl", {{ESC + "\r", 0}}, {ch(13)}},
    {"EscEscThenArrow", {{ESC + ESC + "[A", 0}}, {vk(KEY_VK_UP)}},
    {"AltBracketAlone", {{ESC + "[", 0}}, {ch('[')}},
    {"AltOAlone", {{ESC + "O", 0}}, {ch('O')}},
    {"CsiArrows", {{ESC + "[A" + ESC + "[B" + ESC + "[C" + ESC + "[D", 0}},
     {vk(KEY_VK_UP), vk(KEY_VK_DOWN), vk(KEY_VK_RIGHT), vk(KEY_VK_LEFT)}},
    {"Ss3Arrows", {{ESC + "OA" + ESC + "OB" + ESC + "OC" + ESC + "OD", 0}},
     {vk(KEY_VK_UP), vk(KEY_VK_DOWN), vk(KEY_VK_RIGHT), vk(KEY_VK_LEFT)}},
    {"HomeForms", {{ESC + "[H" + ESC + "OH" + ESC + "[1~" + ESC + "[7~", 0}},
     {vk(KEY_VK_HOME), vk(KEY_VK_HOME), vk(KEY_VK_HOME), vk(KEY_VK_HOME)}},
    {"EndForms", {{ESC + "[F" + ESC + "OF" + ESC + "[4~" + ESC + "[8~", 0}},
     {vk(KEY_VK_END), vk(KEY_VK_END), vk(KEY_VK_END), vk(KEY_VK_END)}},
    {"EditingKeys", {{ESC + "[2~" + ESC + "[3~" + ESC + "[5~" + ESC + "[6~", 0}},
     {vk(KEY_VK_INSERT), vk(KEY_VK_DELETE), vk(KEY_VK_PRIOR), vk(KEY_VK_NEXT)}},
    {"F1ToF4", {{ESC + "OP" + ESC + "OQ" + ESC + "OR" + ESC + "OS", 0}},
     {vk(0x70), vk(0x71), vk(0x72), vk(0x73)}},
    {"F1ToF4Tilde", {{ESC + "[11~" + ESC + "[12~" + ESC + "[13~" + ESC + "[14~", 0}},
     {vk(0x70), vk(0x71), vk(0x72), vk(0x73)}},
    {"F5ToF12",
     {{ESC + "[15~" + ESC + "[17~" + ESC + "[18~" + ESC + "[19~" + ESC + "[20~" + ESC + "[21~" + ESC + "[23~" + ESC +
           "[24~",
       0}},
     {vk(0x74), vk(0x75), vk(0x76), vk(0x77), vk(0x78), vk(0x79), vk(0x7a), vk(0x7b)}},
    {"FunctionGaps", {{ESC + "[16~" + ESC + "[22~" + ESC + "[27~" + ESC + "[35~x", 0}}, {ch('x')}},
    {"CtrlLeftRight", {{ESC + "[1;5D" + ESC + "[1;5C", 0}}, {vk(KEY_VK_LEFT, true), vk(KEY_VK_RIGHT, true)}},
    {"ModifierRange", {{ESC + "[1;2A" + ESC + "[1;3A" + ESC + "[1;4A" + ESC + "[1;8A" + ESC + "[1;9A", 0}},
     {vk(KEY_VK_UP), vk(KEY_VK_UP), vk(KEY_VK_UP), vk(KEY_VK_UP, true), vk(KEY_VK_UP)}},
    {"CtrlTildeForms", {{ESC + "[3;5~" + ESC + "[5;6~" + ESC + "[15;7~" + ESC + "[2;2~", 0}},
     {vk(KEY_VK_DELETE, true), vk(KEY_VK_PRIOR, true), vk(0x74, true), vk(KEY_VK_INSERT)}},
    {"CtrlF1", {{ESC + "[1;5P", 0}}, {vk(0x70, true)}},
    {"PlainCsiPIsNoKey", {{ESC + "[Pz", 0}}, {ch('z')}},
    {"UnknownFinals", {{ESC + "[5A" + ESC + "[2;5H" + ESC + "OZ" + ESC + "[1;5Z" + ESC + "[e" + "k", 0}}, {ch('k')}},
    {"PrivateAndLongForms", {{ESC + "[?1;2c" + ESC + "[1;2;3A" + ESC + "[200~" + ESC + "[1:5A" + "k", 0}}, {ch('k')}},
    {"OverlongParameters", {{ESC + "[" + std::string(40, '1') + "~" + "k", 0}}, {ch('k')}},
    {"HugeNumber", {{ESC + "[99999999999999999999;5A" + "k", 0}}, {ch('k')}},
    {"IntermediateByte", {{ESC + "[1 q" + "k", 0}}, {ch('k')}},
    {"ControlByteEndsSequence", {{ESC + "[1\r", 0}}, {ch(13)}},
    {"EscInsideSequenceRestarts", {{ESC + "[1" + ESC + "[B", 0}}, {vk(KEY_VK_DOWN)}},
    {"LinuxFunctionKeys", {{ESC + "[[A" + ESC + "[[B" + ESC + "[[C" + ESC + "[[D" + ESC + "[[E" + "k", 0}},
     {vk(0x70), vk(0x71), vk(0x72), vk(0x73), vk(0x74), ch('k')}},
    {"LinuxUnknownBracketForm", {{ESC + "[[F" + ESC + "[[a" + "k", 0}}, {ch('k')}},
    {"ShiftTabIsTab", {{ESC + "[Z", 0}}, {ch(9)}},
    // Keypad 5 without Num Lock: no character, and no string for the firmware.
    {"KeypadFiveIsNoKey", {{ESC + "[E" + ESC + "OE" + ESC + "[G" + ESC + "[1;5E" + "k", 0}}, {ch('k')}},
    {"ShiftedFunctionKeysOfRxvtAndLinux",
     {{ESC + "[25~" + ESC + "[26~" + ESC + "[28~" + ESC + "[29~" + ESC + "[31~" + ESC + "[32~" + ESC + "[33~" + ESC +
           "[34~" + ESC + "[27~" + ESC + "[30~" + ESC + "[35~" + "k",
       0}},
     {vk(0x72), vk(0x73), vk(0x74), vk(0x75), vk(0x76), vk(0x77), vk(0x78), vk(0x79), ch('k')}},
    {"RxvtShiftForms", {{ESC + "[2$" + ESC + "[3$" + ESC + "[5$" + ESC + "[6$" + ESC + "[7$" + ESC + "[8$" + ESC + "[23$" + ESC + "[24$", 0}},
     {vk(KEY_VK_INSERT), vk(KEY_VK_DELETE), vk(KEY_VK_PRIOR), vk(KEY_VK_NEXT), vk(KEY_VK_HOME), vk(KEY_VK_END), vk(0x7a), vk(0x7b)}},
    {"RxvtCtrlForms", {{ESC + "[3^" + ESC + "[7^" + ESC + "[11^" + ESC + "[24^" + ESC + "[2@" + ESC + "[23@", 0}},
     {vk(KEY_VK_DELETE, true), vk(KEY_VK_HOME, true), vk(0x70, true), vk(0x7b, true), vk(KEY_VK_INSERT, true), vk(0x7a, true)}},
    {"RxvtFormsTakeNoModifier", {{ESC + "[3;5$" + ESC + "[$" + ESC + "[^" + ESC + "[9^" + "k", 0}}, {ch('k')}},
    {"RxvtShiftArrows", {{ESC + "[a" + ESC + "[b" + ESC + "[c" + ESC + "[d", 0}},
     {vk(KEY_VK_UP), vk(KEY_VK_DOWN), vk(KEY_VK_RIGHT), vk(KEY_VK_LEFT)}},
    {"RxvtCtrlArrows", {{ESC + "Oa" + ESC + "Ob" + ESC + "Oc" + ESC + "Od", 0}},
     {vk(KEY_VK_UP, true), vk(KEY_VK_DOWN, true), vk(KEY_VK_RIGHT, true), vk(KEY_VK_LEFT, true)}},
    {"ModifiedF1ToF4", {{ESC + "[1;2P" + ESC + "[1;2Q" + ESC + "[1;6R" + ESC + "[1;3S", 0}},
     {vk(0x70), vk(0x71), vk(0x72, true), vk(0x73)}},
    {"ModifiedHomeEnd", {{ESC + "[1;2H" + ESC + "[1;5F", 0}}, {vk(KEY_VK_HOME), vk(KEY_VK_END, true)}},
    {"ApplicationKeypad",
     {{ESC + "Op" + ESC + "Oq" + ESC + "Ou" + ESC + "Oy" + ESC + "OM" + ESC + "Oj" + ESC + "Ok" + ESC + "Ol" + ESC +
           "Om" + ESC + "On" + ESC + "Oo" + ESC + "OX",
       0}},
     {ch('0'), ch('1'), ch('5'), ch('9'), ch(13), ch('*'), ch('+'), ch(','), ch('-'), ch('.'), ch('/'), ch('=')}},
    {"DollarEndsOnlyItsOwnSequence", {{ESC + "[2$x", 0}}, {vk(KEY_VK_INSERT), ch('x')}},
    {"IncompleteCsiTimesOut", {{ESC + "[1;", 0}, {"k", 100}}, {ch('k')}},
    {"CursorReportIsNoKey", {{ESC + "[12;40R" + "k", 0}}, {ch('k')}},
    {"SplitSequenceInTime", {{ESC + "[", 0}, {"A", 10}}, {vk(KEY_VK_UP)}},
    {"Utf8Latin", {{"\xc3\xa9\xc3\x87\xc2\xa0", 0}}, {ch(0x82), ch(0x80), ch(0xff)}},
    {"Utf8BoxAndGreek", {{"\xe2\x94\x82\xe2\x96\x88\xce\xb1", 0}}, {ch(0xb3), ch(0xdb), ch(0xe0)}},
    {"Utf8WithoutByte", {{"\xe2\x82\xac\xf0\x9f\x98\x80k", 0}}, {ch('k')}},
    {"Utf8ControlGlyphsAreNotControls", {{"\xe2\x98\xba\xe2\x8c\x82", 0}}, {}},
    {"Utf8Invalid", {{"\x80\xbf\xc0\xaf\xc1\x81\xf5\x80\xff\xfe\xed\xa0\x80k", 0}}, {ch('k')}},
    {"Utf8Overlong", {{"\xe0\x83\xa9\xf0\x80\x83\xa9k", 0}}, {ch('k')}},
    {"Utf8Truncated", {{"\xc3k\xe2\x94k", 0}}, {ch('k'), ch('k')}},
    {"Utf8TruncatedAtEnd", {{"\xe2\x94", 0}}, {}},
    {"AltUtf8", {{ESC + "\xc3\xa9", 0}}, {ch(0x82)}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, KeyDecode, ::testing::ValuesIn(decode_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(KeyDecodeTime, EscWaitsForTheTimeOut) {
  KeyDecoder d;
  kd_reset(&d);
  KeyEvents ev{};
  kd_feed(&d, 0x1b, 1000, &ev);
  kd_tick(&d, 1000 + KD_ESC_TIMEOUT_MS - 1, &ev);
  EXPECT_EQ(ev.n, 0);
  EXPECT_TRUE(kd_waiting(&d));
  kd_tick(&d, 1000 + KD_ESC_TIMEOUT_MS, &ev);
  ASSERT_EQ(ev.n, 1);
  EXPECT_EQ(ev.ev[0].ch, 27);
  EXPECT_FALSE(kd_waiting(&d));
}

TEST(KeyDecodeTime, TimeOutAcrossClockWrap) {
  KeyDecoder d;
  kd_reset(&d);
  KeyEvents ev{};
  kd_feed(&d, 0x1b, 0xFFFFFFF0u, &ev);
  kd_tick(&d, 0xFFFFFFF0u + 5, &ev);
  EXPECT_EQ(ev.n, 0);
  kd_tick(&d, 0xFFFFFFF0u + 40, &ev);
  ASSERT_EQ(ev.n, 1);
  EXPECT_EQ(ev.ev[0].ch, 27);
}

TEST(KeyDecodeEvents, CharactersCarryTheirKeys) {
  EXPECT_EQ(kd_char_event('q').vk, 'Q');
  EXPECT_EQ(kd_char_event('7').vk, '7');
  EXPECT_EQ(kd_char_event(13).vk, KEY_VK_RETURN);
  EXPECT_EQ(kd_char_event(27).vk, KEY_VK_ESCAPE);
  EXPECT_EQ(kd_char_event(24, true).vk, 'X');
  EXPECT_EQ(kd_char_event(24, true).ctrl_state, CON_LEFT_CTRL);
  EXPECT_EQ(kd_vk_event(KEY_VK_LEFT, true).ch, 0);
}

// Console key records as a Windows console delivers them.
struct RecordCase {
  const char* name;
  bool down;
  uint16_t vk;
  uint32_t code_point;
  uint32_t ctrl_state;
  uint8_t want_ch;
  uint32_t want_ctrl;
};

constexpr uint32_t kShift = 0x0010, kLeftAlt = 0x0002, kNumLock = 0x0020;

const RecordCase record_cases[] = {
    {"Letter", true, 'A', 'a', 0, 'a', 0},
    {"Release", false, 'A', 'a', 0, 'a', 0},
    {"CtrlLetterIsItsControlCode", true, 'B', 2, CON_LEFT_CTRL, 2, CON_LEFT_CTRL},
    {"RightCtrlKept", true, KEY_VK_LEFT, 0, CON_RIGHT_CTRL | kNumLock, 0, CON_RIGHT_CTRL},
    {"ShiftAndAltDropped", true, KEY_VK_F1 + 4, 0, kShift | kLeftAlt, 0, 0},
    {"EscWithItsCharacter", true, KEY_VK_ESCAPE, 27, 0, 27, 0},
    {"EscWithoutACharacter", true, KEY_VK_ESCAPE, 0, 0, 27, 0},
    {"LatinSmallEAcute", true, 0, 0xE9, 0, 0x82, 0},
    {"BoxDrawing", true, 0, 0x2550, 0, 0xCD, 0},
    {"NotInCodePage437", true, 0, 0x20AC, 0, 0, 0},
    {"NoKeyNoCharacter", true, 0, 0, 0, 0, 0},
    {"Delete", true, KEY_VK_DELETE, 0, 0, 0, 0},
};

class KeyRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(KeyRecord, MapsToTheEvent) {
  const RecordCase& c = GetParam();
  InputEvent ev = kd_key_record(c.down, c.vk, c.code_point, c.ctrl_state);
  EXPECT_EQ(ev.type, CON_KEY_EVENT);
  EXPECT_EQ(ev.key_down, c.down ? 1 : 0);
  EXPECT_EQ(ev.vk, c.vk);
  EXPECT_EQ(ev.ch, c.want_ch);
  EXPECT_EQ(ev.ctrl_state, c.want_ctrl);
}

INSTANTIATE_TEST_SUITE_P(Console, KeyRecord, ::testing::ValuesIn(record_cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
