// Packet framing of the remote serial protocol: a small state machine that
// never stores more than PKT_MAX bytes, whatever arrives.
#include "gdb/packet.h"

namespace {

enum : int { IDLE, BODY, SUM1, SUM2 };

constexpr uint8_t INTERRUPT = 0x03;
constexpr char ESCAPE = '}';

const char HEX[] = "0123456789abcdef";

}  // namespace

int pkt_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int pkt_feed(PacketReader& r, uint8_t byte) {
  if (byte == '$') {
    // Also inside a packet: the debugger gave up on the old one.
    r.state = BODY;
    r.body.clear();
    r.length = 0;
    r.sum = 0;
    return PKT_NONE;
  }
  switch (r.state) {
    case IDLE:
      if (byte == INTERRUPT) return PKT_INTERRUPT;
      if (byte == '+') return PKT_ACK;
      if (byte == '-') return PKT_NAK;
      return PKT_NONE;
    case BODY:
      if (byte == '#') {
        r.state = SUM1;
        return PKT_NONE;
      }
      r.sum = static_cast<uint8_t>(r.sum + byte);
      if (r.length < PKT_MAX) r.body.push_back(static_cast<char>(byte));
      ++r.length;
      return PKT_NONE;
    case SUM1: {
      const int v = pkt_hex_value(static_cast<char>(byte));
      r.high_ok = v >= 0;
      r.high = static_cast<uint8_t>(v < 0 ? 0 : v);
      r.state = SUM2;
      return PKT_NONE;
    }
    default: {
      r.state = IDLE;
      if (r.length > PKT_MAX) {
        r.body.clear();
        return PKT_OVERLONG;
      }
      const int v = pkt_hex_value(static_cast<char>(byte));
      if (!r.high_ok || v < 0 || ((r.high << 4) | v) != r.sum) {
        r.body.clear();
        return PKT_BAD;
      }
      return PKT_PACKET;
    }
  }
}

std::string pkt_frame(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 4);
  out.push_back('$');
  uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (char c : body) {
    if (c == '$' || c == '#' || c == ESCAPE || c == '*') {
      put(ESCAPE);
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  out.push_back(HEX[sum >> 4]);
  out.push_back(HEX[sum & 0x0F]);
  return out;
}

bool pkt_unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != ESCAPE) {
      out.push_back(in[i]);
      continue;
    }
    if (++i == in.size()) return false;
    out.push_back(static_cast<char>(in[i] ^ 0x20));
  }
  return true;
}
