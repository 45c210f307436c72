// The packet framing on its own: checksums, escapes, noise, interrupts and
// packets that are too long or broken off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/packet.h"

namespace {

// The events that a byte string gives, without the PKT_NONE ones.
std::vector<int> events(PacketReader& r, const std::string& bytes) {
  std::vector<int> out;
  for (char c : bytes) {
    const int ev = pkt_feed(r, static_cast<uint8_t>(c));
    EXPECT_LE(r.body.size(), PKT_MAX);
    if (ev != PKT_NONE) out.push_back(ev);
  }
  return out;
}

struct FeedRow {
  std::string name;
  std::string bytes;
  std::vector<int> events;
  std::string body;  // of the last packet
};

class Feed : public ::testing::TestWithParam<FeedRow> {};

TEST_P(Feed, GivesTheEvents) {
  const FeedRow& row = GetParam();
  PacketReader r;
  EXPECT_EQ(events(r, row.bytes), row.events);
  if (!row.events.empty() && row.events.back() == PKT_PACKET) {
    EXPECT_EQ(r.body, row.body);
  }
}

std::string feed_name(const ::testing::TestParamInfo<FeedRow>& info) { return info.param.name; }

// "$", the body, then what follows it.
std::string raw(const std::string& body, const char* tail) {
  std::string s = "$";
  s.append(body).append(tail);
  return s;
}

const std::string kLong(PKT_MAX + 1, 'a');
const std::string kFull(PKT_MAX, 'a');
// 'a' is 0x61: PKT_MAX of them sum to 0x61 * 4096 = 0 modulo 256.
static_assert((0x61 * PKT_MAX) % 256 == 0);

INSTANTIATE_TEST_SUITE_P(
    Packet, Feed,
    ::testing::Values(
        FeedRow{"good", "$g#67", {PKT_PACKET}, "g"},
        FeedRow{"upper_case_checksum", "$m0,1#FA", {PKT_PACKET}, "m0,1"},
        FeedRow{"empty_body", "$#00", {PKT_PACKET}, ""},
        FeedRow{"wrong_checksum", "$g#68", {PKT_BAD}, ""},
        FeedRow{"first_digit_not_hex", "$g#z7", {PKT_BAD}, ""},
        FeedRow{"second_digit_not_hex", "$g#6z", {PKT_BAD}, ""},
        FeedRow{"noise_before", "hello\r\n$g#67", {PKT_PACKET}, "g"},
        FeedRow{"acks", "+-+", {PKT_ACK, PKT_NAK, PKT_ACK}, ""},
        FeedRow{"interrupt_between", "\x03$g#67\x03", {PKT_INTERRUPT, PKT_PACKET, PKT_INTERRUPT}, "g"},
        FeedRow{"interrupt_byte_inside_is_data", "$X0,1:\x03#22", {PKT_PACKET}, "X0,1:\x03"},
        FeedRow{"dollar_restarts", "$m100,2$g#67", {PKT_PACKET}, "g"},
        FeedRow{"broken_off_then_good", "$m100#zz$g#67", {PKT_BAD, PKT_PACKET}, "g"},
        FeedRow{"ack_inside_is_data", "$+#2b", {PKT_PACKET}, "+"},
        FeedRow{"longest", raw(kFull, "#00"), {PKT_PACKET}, kFull},
        FeedRow{"overlong", raw(kLong, "#61"), {PKT_OVERLONG}, ""},
        FeedRow{"overlong_bad_checksum", raw(kLong, "#zz$g#67"), {PKT_OVERLONG, PKT_PACKET}, "g"},
        FeedRow{"never_ends", raw(std::string(5 * PKT_MAX, 'x'), ""), {}, ""}),
    feed_name);

TEST(Packet, FrameEscapesWhatFramingUses) {
  EXPECT_EQ(pkt_frame("OK"), "$OK#9a");
  EXPECT_EQ(pkt_frame(""), "$#00");
  const std::string body = std::string("a$#}*") + '\0' + "\x03";
  const std::string framed = pkt_frame(body);
  EXPECT_EQ(framed.substr(0, 12), std::string("$a}\x04}\x03}]}\x0a") + '\0' + "\x03");
  // Read back, the escapes undone, it is the same body.
  PacketReader r;
  ASSERT_EQ(events(r, framed), std::vector<int>{PKT_PACKET});
  std::string plain;
  ASSERT_TRUE(pkt_unescape(r.body, plain));
  EXPECT_EQ(plain, body);
}

TEST(Packet, UnescapeRefusesAnEscapeAtTheEnd) {
  std::string out;
  EXPECT_FALSE(pkt_unescape("ab}", out));
  EXPECT_TRUE(pkt_unescape("}]}\x03", out));
  EXPECT_EQ(out, "}#");
}

TEST(Packet, ReaderRecoversAfterEveryFailure) {
  PacketReader r;
  const std::string broken[] = {raw(kLong, "#00"), "$g#00", "$g#", "$g"};
  for (const std::string& b : broken) {
    events(r, b);
    EXPECT_EQ(events(r, "$g#67"), std::vector<int>{PKT_PACKET}) << b.substr(0, 8);
    EXPECT_EQ(r.body, "g");
  }
}

}  // namespace
