// Framing of gdb's remote serial protocol, without any I/O. Bytes from the
// debugger go in one at a time; out come complete packets, the interrupt byte
// and acknowledgements. Replies are framed as "$body#cc".
//
//   $ body # c c    checksum: the two hex digits of the sum of the body's
//                   bytes modulo 256; '}' escapes the next byte (XOR 0x20)
//   0x03            interrupt request between packets
//   + / -           acknowledgement / request to send the last reply again
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest body accepted; a longer packet is consumed and dropped. The
// server advertises it as its PacketSize.
constexpr size_t PKT_MAX = 4096;

enum PacketEvent : int {
  PKT_NONE,       // byte taken, nothing complete
  PKT_PACKET,     // a packet with a good checksum: its body is in body
  PKT_BAD,        // a packet with a wrong or non-hex checksum: ask again
  PKT_OVERLONG,   // a packet longer than PKT_MAX ended: dropped
  PKT_INTERRUPT,  // 0x03 outside a packet
  PKT_ACK,        // '+' outside a packet
  PKT_NAK,        // '-' outside a packet
};

struct PacketReader {
  int state = 0;
  std::string body;   // the body as sent, escapes kept; at most PKT_MAX bytes
  size_t length = 0;  // bytes of the body seen, also past PKT_MAX
  uint8_t sum = 0;
  uint8_t high = 0;   // value of the first checksum digit
  bool high_ok = false;
};

// Takes one byte; see PacketEvent. Bytes outside packets that mean nothing
// are ignored. A '$' inside a packet starts a new one.
int pkt_feed(PacketReader& r, uint8_t byte);

// The value of a hex digit, or -1.
int pkt_hex_value(char c);

// "$" body "#" checksum, with '$', '#', '}' and '*' escaped.
std::string pkt_frame(std::string_view body);

// Undoes the '}' escapes of binary data into out. False when an escape has
// no byte after it.
bool pkt_unescape(std::string_view in, std::string& out);
