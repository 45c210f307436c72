// Loader tests: HEX file contents -> result, printed text and bytes stored,
// on a buffer filled with a pattern so that stray writes show.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "loader/hex.h"
#include "tests/support/hexfile.h"

using namespace std::string_literals;

namespace {

constexpr uint8_t FILL = 0xA5;
constexpr uint32_t FULL = 0x10000;

// A record with its checksum computed, for records too long to write by hand.
std::string record(uint8_t type, uint16_t addr, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(addr >> 8),
                            static_cast<uint8_t>(addr), type};
  b.insert(b.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
  b.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  char pair[3];
  for (uint8_t x : b) {
    std::snprintf(pair, sizeof pair, "%02X", x);
    text += pair;
  }
  return text;
}

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

struct LoadCase {
  const char* name;
  std::string text;
  int result;
  std::string printed;            // what follows the "Loading HEX" line
  std::vector<HexChunk> stored;   // every byte that must differ from FILL
  uint32_t capacity = FULL;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

std::vector<LoadCase> load_cases() {
  const std::string eof = ":00000001FF\n";
  const std::string bad = ":02020000DEAD70\n";  // checksum off by one
  return {
      // Summary, end record and what follows it.
      {"EmptyFile", "", 0, "0 lines parsed, 0 bytes loaded.\n", {}},
      {"OnlyEndRecord", eof, 0, "1 lines parsed, 0 bytes loaded.\n", {}},
      {"DataThenEnd", ":040100001122334451\n:02020000DEAD71\n" + eof, 0,
       "3 lines parsed, 6 bytes loaded.\n",
       {{0x0100, {0x11, 0x22, 0x33, 0x44}}, {0x0200, {0xDE, 0xAD}}}},
      {"NothingReadAfterEnd", ":02020000DEAD71\n" + eof + bad + "garbage\n:zz\n", 0,
       "2 lines parsed, 2 bytes loaded.\n", {{0x0200, {0xDE, 0xAD}}}},
      {"EndChecksumNeverTested", ":00000001AB\n", 0, "1 lines parsed, 0 bytes loaded.\n", {}},
      {"EndFieldsNeverExamined", ":10FFFF01zz\n", 0, "1 lines parsed, 0 bytes loaded.\n", {}},
      {"MissingEndRecord", "\n:02020000DEAD71\n", 0, "2 lines parsed, 2 bytes loaded.\n",
       {{0x0200, {0xDE, 0xAD}}}},
      {"LastLineWithoutNewline", ":02020000DEAD71", 0, "1 lines parsed, 2 bytes loaded.\n",
       {{0x0200, {0xDE, 0xAD}}}},
      {"RewrittenBytesCountAgain", ":02020000DEAD71\n:020200001234B6\n" + eof, 0,
       "3 lines parsed, 4 bytes loaded.\n", {{0x0200, {0x12, 0x34}}}},

      // Line forms.
      {"CrLfLines", ":02020000DEAD71\r\n:00000001FF\r\n", 0, "2 lines parsed, 2 bytes loaded.\n",
       {{0x0200, {0xDE, 0xAD}}}},
      // 0x1A is a byte like any other, not the end of the file.
      {"CtrlZDoesNotEndTheFile", "\x1a\n:02020000DEAD71\r\n" + eof, 0, "3 lines parsed, 2 bytes loaded.\n",
       {{0x0200, {0xDE, 0xAD}}}},
      {"LowerCaseDigits", ":03f00000abcdefa6\n" + eof, 0, "2 lines parsed, 3 bytes loaded.\n",
       {{0xF000, {0xAB, 0xCD, 0xEF}}}},
      {"TextAfterChecksumIgnored", ":02020000DEAD71 trailing ZZ\n" + eof, 0,
       "2 lines parsed, 2 bytes loaded.\n", {{0x0200, {0xDE, 0xAD}}}},
      {"SkippedLinesStillCount", "; comment\n\n  :indented\n" + bad, 2, "[4] checksum error!\n",
       {{0x0200, {0xDE, 0xAD}}}},

      // Checksums: data stays stored, earlier records too.
      {"WrongChecksumOnLineFive",
       "; firmware\n\n:040100001122334451\n; next\n" + bad + ":020300001234B5\n" + eof, 2,
       "[5] checksum error!\n", {{0x0100, {0x11, 0x22, 0x33, 0x44}}, {0x0200, {0xDE, 0xAD}}}},
      {"EmptyRecordGoodChecksum", ":00123400BA\n" + eof, 0, "2 lines parsed, 0 bytes loaded.\n", {}},
      {"EmptyRecordBadChecksum", ":00123400BB\n" + eof, 2, "[1] checksum error!\n", {}},

      // Unsupported types: reported, nothing stored, loading goes on.
      {"Type04OnLineOne", ":020000040000FA\n:02020000DEAD71\n" + eof, 0,
       "[1] unsupported IntelHEX record type: 04\n3 lines parsed, 2 bytes loaded.\n",
       {{0x0200, {0xDE, 0xAD}}}},
      {"UnsupportedDataNotExamined", ":020000021000EC\n:7F000002zz\n" + eof, 0,
       "[1] unsupported IntelHEX record type: 02\n[2] unsupported IntelHEX record type: 02\n"
       "3 lines parsed, 0 bytes loaded.\n",
       {}},
      {"TypeShownUpperCase", ":000000ab55\n" + eof, 0,
       "[1] unsupported IntelHEX record type: AB\n2 lines parsed, 0 bytes loaded.\n", {}},

      // Malformed records count as that line's checksum error.
      {"ColonAlone", ":\n" + eof, 2, "[1] checksum error!\n", {}},
      {"NonHexInHeader", ":0202000GDEAD71\n", 2, "[1] checksum error!\n", {}},
      {"NonHexInData", ":02020000DEXD71\n", 2, "[1] checksum error!\n", {{0x0200, {0xDE}}}},
      {"SpaceBeforeDigit", ":02020000 DEAD71\n", 2, "[1] checksum error!\n", {}},
      {"SignBeforeDigit", ":02020000DE+D71\n", 2, "[1] checksum error!\n", {{0x0200, {0xDE}}}},
      {"SingleDigitBeforeLineEnd", ":02020000DEA\n", 2, "[1] checksum error!\n",
       {{0x0200, {0xDE}}}},
      {"ShortRecordDoesNotReadNextLine", ":04010000112233\n4451\n" + eof, 2,
       "[1] checksum error!\n", {{0x0100, {0x11, 0x22, 0x33}}}},
      {"ChecksumMissing", ":02020000DEAD\n" + eof, 2, "[1] checksum error!\n",
       {{0x0200, {0xDE, 0xAD}}}},
      {"ChecksumHalf", ":02020000DEAD7\n" + eof, 2, "[1] checksum error!\n",
       {{0x0200, {0xDE, 0xAD}}}},

      // Binary input: NUL bytes end a record's text, other lines are skipped.
      {"BinaryLinesSkipped", "\x00\x01\x02:\xff\xfe\n\x7f\x80\x00\n"s + eof, 0,
       "3 lines parsed, 0 bytes loaded.\n", {}},
      {"NulInHeader", ":0202\x00" "00DEAD71\n"s + eof, 2, "[1] checksum error!\n", {}},
      {"NulInData", ":02020000DE\x00" "AD71\n"s + eof, 2, "[1] checksum error!\n",
       {{0x0200, {0xDE}}}},

      // Lines are read in pieces of at most 255 characters.
      {"LineOf254FitsOnePiece", std::string(254, 'x') + "\n" + bad, 2, "[2] checksum error!\n",
       {{0x0200, {0xDE, 0xAD}}}},
      {"LineOf255LeavesNewlinePiece", std::string(255, 'x') + "\n" + bad, 2,
       "[3] checksum error!\n", {{0x0200, {0xDE, 0xAD}}}},
      {"LongLineCountsPieces", std::string(300, 'x') + "\n" + bad, 2, "[3] checksum error!\n",
       {{0x0200, {0xDE, 0xAD}}}},
      {"ThousandsOfCharacters", std::string(10000, 'A') + "\n" + eof, 0,
       "41 lines parsed, 0 bytes loaded.\n", {}},
      {"PieceStartingWithColonIsARecord", std::string(255, 'x') + eof + bad, 0,
       "2 lines parsed, 0 bytes loaded.\n", {}},
      {"RecordFillingOnePiece", record(0, 0x4000, counting(122)) + "\n" + eof, 0,
       "3 lines parsed, 122 bytes loaded.\n", {{0x4000, counting(122)}}},
      {"ChecksumInNextPiece", record(0, 0x4000, counting(123)) + "\n" + eof, 2,
       "[1] checksum error!\n", {{0x4000, counting(123)}}},
      {"DataInNextPiece", record(0, 0x4000, counting(255)) + "\n" + eof, 2,
       "[1] checksum error!\n", {{0x4000, counting(123)}}},
      {"ColonsOnly", std::string(5000, ':') + "\n", 2, "[1] checksum error!\n", {}},

      // Capacity: tested on the unwrapped address, before each byte is stored.
      {"LastAddressFits", ":02FFFE005A6B3C\n" + eof, 0, "2 lines parsed, 2 bytes loaded.\n",
       {{0xFFFE, {0x5A, 0x6B}}}},
      {"RunsPastTopOfMemory", ":02FFFF005A6B3B\n" + eof, 3, "HEX length exceeded!\n",
       {{0xFFFF, {0x5A}}}},
      {"LastByteBelowSmallCapacity", ":0101FF007788\n" + eof, 0,
       "2 lines parsed, 1 bytes loaded.\n", {{0x01FF, {0x77}}}, 0x200},
      {"CrossesSmallCapacity", ":040100001122334451\n:0301FE0077889966\n" + eof, 3,
       "HEX length exceeded!\n", {{0x0100, {0x11, 0x22, 0x33, 0x44}}, {0x01FE, {0x77, 0x88}}},
       0x200},
      {"ZeroCapacityEmptyRecord", ":00123400BA\n" + eof, 0, "2 lines parsed, 0 bytes loaded.\n",
       {}, 0},
      {"ZeroCapacityData", ":0101FF007788\n" + eof, 3, "HEX length exceeded!\n", {}, 0},
  };
}

class HexLoad : public ::testing::TestWithParam<LoadCase> {
 protected:
  void SetUp() override { memcon_reset(false); }
  std::vector<uint8_t> buffer = std::vector<uint8_t>(FULL, FILL);
};

// Compares the whole buffer with FILL overlaid by the expected chunks.
void expect_buffer(const std::vector<uint8_t>& buffer, const std::vector<HexChunk>& stored) {
  std::vector<uint8_t> want(FULL, FILL);
  for (const HexChunk& c : stored) {
    for (size_t i = 0; i < c.bytes.size(); ++i) want[c.addr + i] = c.bytes[i];
  }
  for (uint32_t a = 0; a < FULL; ++a) {
    if (buffer[a] != want[a]) {
      ADD_FAILURE() << "address 0x" << std::hex << a << ": got 0x" << int(buffer[a])
                    << ", want 0x" << int(want[a]);
      return;
    }
  }
}

TEST_P(HexLoad, ResultTextAndBytes) {
  const LoadCase& c = GetParam();
  std::string path = temp_file(std::string(c.name) + ".hex", c.text);
  EXPECT_EQ(hex_load(path.c_str(), buffer.data(), c.capacity), c.result);
  EXPECT_EQ(memcon_take_out(), "Loading HEX: " + path + "\n" + c.printed);
  EXPECT_EQ(memcon_take_err(), "");
  expect_buffer(buffer, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Files, HexLoad, ::testing::ValuesIn(load_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Paths that cannot be opened: result 1, one message, nothing stored.
TEST(HexOpen, UnopenablePathsAreRefused) {
  const std::string missing = temp_dir() + "/no-such-file.hex";
  const std::string missing_dir = temp_dir() + "/no-such-dir/file.hex";
  const std::string dir = temp_dir();
  for (const std::string& path : {missing, missing_dir, dir, std::string()}) {
    SCOPED_TRACE("path '" + path + "'");
    memcon_reset(false);
    std::vector<uint8_t> buffer(FULL, FILL);
    EXPECT_EQ(hex_load(path.c_str(), buffer.data(), FULL), 1);
    EXPECT_EQ(memcon_take_out(), "Can't open file " + path + "!\n");
    EXPECT_EQ(memcon_take_err(), "");
    expect_buffer(buffer, {});
  }
}

TEST(HexOpen, NullPathIsRefused) {
  memcon_reset(false);
  uint8_t byte = FILL;
  EXPECT_EQ(hex_load(nullptr, &byte, 1), 1);
  EXPECT_EQ(memcon_take_out(), "Can't open file !\n");
}

// The loader writes only what the records name and never past the capacity
// given, even when the buffer is exactly that large.
TEST(HexLoadExactBuffer, SmallBufferIsNeverOverrun) {
  memcon_reset(false);
  std::string path = temp_file("exact.hex", hex_text({{0x0000, counting(40)}}));
  std::vector<uint8_t> small(32, FILL);
  EXPECT_EQ(hex_load(path.c_str(), small.data(), 32), 3);
  EXPECT_EQ(small, std::vector<uint8_t>(counting(32)));
}

// The image a test helper builds loads back byte for byte.
TEST(HexLoadRoundTrip, GeneratedImageLoadsBack) {
  memcon_reset(false);
  std::vector<HexChunk> chunks = {{0x0200, counting(100)}, {0xFFE0, counting(32)}};
  std::string path = temp_file("roundtrip.hex", hex_text(chunks));
  std::vector<uint8_t> buffer(FULL, FILL);
  EXPECT_EQ(hex_load(path.c_str(), buffer.data(), FULL), 0);
  EXPECT_EQ(memcon_take_out(), "Loading HEX: " + path + "\n10 lines parsed, 132 bytes loaded.\n");
  expect_buffer(buffer, chunks);
}

struct ReadCase {
  const char* text;
  uint8_t checksum_in;
  bool ok;
  uint8_t value;      // checked only when ok
  int advance;        // characters taken
  uint8_t checksum_out;
};

constexpr ReadCase read_cases[] = {
    {"00", 0x00, true, 0x00, 2, 0x00},
    {"FF", 0x01, true, 0xFF, 2, 0x00},   // the sum wraps modulo 256
    {"a5", 0x10, true, 0xA5, 2, 0xB5},
    {"A5", 0x10, true, 0xA5, 2, 0xB5},
    {"7f3", 0x00, true, 0x7F, 2, 0x7F},  // only two characters are taken
    {"09", 0xF0, true, 0x09, 2, 0xF9},
    {"", 0x12, false, 0, 0, 0x12},
    {"5", 0x12, false, 0, 0, 0x12},      // one digit before the text's end
    {"5\n", 0x12, false, 0, 0, 0x12},
    {"G0", 0x12, false, 0, 0, 0x12},
    {"0G", 0x12, false, 0, 0, 0x12},
    {" 5", 0x12, false, 0, 0, 0x12},
    {"+5", 0x12, false, 0, 0, 0x12},
    {"-1", 0x12, false, 0, 0, 0x12},
    {"0x", 0x12, false, 0, 0, 0x12},
    {"\r\n", 0x12, false, 0, 0, 0x12},
};

TEST(HexReadByte, Table) {
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    const char* pos = c.text;
    uint8_t sum = c.checksum_in;
    bool ok = !c.ok;
    uint8_t value = hex_read_byte(&pos, &sum, &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(pos - c.text, c.advance);
    EXPECT_EQ(sum, c.checksum_out);
  }
}

TEST(HexReadByte, ReadsConsecutivePairsWithoutFlag) {
  const char* text = "1234";
  const char* pos = text;
  uint8_t sum = 0;
  EXPECT_EQ(hex_read_byte(&pos, &sum), 0x12);
  EXPECT_EQ(hex_read_byte(&pos, &sum), 0x34);
  EXPECT_EQ(pos, text + 4);
  EXPECT_EQ(sum, 0x46);
  hex_read_byte(&pos, &sum);  // at the end: nothing taken
  EXPECT_EQ(pos, text + 4);
  EXPECT_EQ(sum, 0x46);
}

}  // namespace
