// The gdb server's packet layer and commands on arbitrary byte streams from
// a debugger: framing, checksums, escapes and every command over the machine
// state, without sockets.
//
// Checks: the reader never holds more than PKT_MAX bytes; every reply fits a
// packet and, framed, reads back as the same packet; commands change no
// breakpoint bit but gdb's own; watchpoints (watch_map) are gdb's alone and
// go with its breakpoints; a watchpoint's stop reply reads back too.
#include <cstring>
#include <string>

#include "console/memcon.h"
#include "fuzz/fuzz_util.h"
#include "gdb/packet.h"
#include "gdb/protocol.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

// A reply framed and read back gives the same body.
void check_round_trip(const std::string& reply) {
  FUZZ_CHECK(reply.size() <= PKT_MAX);
  const std::string framed = pkt_frame(reply);
  PacketReader back;
  int last = PKT_NONE;
  for (char c : framed) last = pkt_feed(back, static_cast<uint8_t>(c));
  FUZZ_CHECK(last == PKT_PACKET);
  std::string plain;
  FUZZ_CHECK(pkt_unescape(back.body, plain));
  FUZZ_CHECK(plain == reply);
}

// Bits of the terminal's debugger that gdb must leave alone.
const uint8_t* terminal_breakpoints() {
  static uint8_t bits[0x10000];
  static bool made = false;
  if (!made) {
    for (size_t a = 0; a < sizeof bits; ++a) bits[a] = (a % 3 == 0) ? BP_STOP : (a % 7 == 0) ? (BP_STOP | BP_TEMP) : 0;
    made = true;
  }
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memcon_reset(false);
  std::memset(memory, 0, sizeof memory);
  std::memset(memory + 0x1000, 0xFF, sizeof memory - 0x1000);
  mem_set_word(0xFFFE, 0x1100);
  for (int r = 0; r < 16; ++r) reg[r] = static_cast<uint16_t>(0x1111 * r);
  std::memcpy(breakpoints, terminal_breakpoints(), sizeof breakpoints);

  PacketReader reader;
  std::string reply;
  for (size_t i = 0; i < size; ++i) {
    const int ev = pkt_feed(reader, data[i]);
    FUZZ_CHECK(reader.body.size() <= PKT_MAX);
    if (ev != PKT_PACKET) continue;
    const int action = gdb_command(reader.body, reply);
    FUZZ_CHECK(action >= GDB_REPLY && action <= GDB_ACTION_LAST);
    check_round_trip(reply);
    if (action == GDB_CONTINUE || action == GDB_STEP || action == GDB_RANGE) {
      // As if the run had hit a watched byte, when there is one.
      for (uint32_t a = 0; watch_count != 0 && a < 0x10000; a += 0x101)
        if (watch_map[a] != 0) watch_hit = WatchHit{(watch_map[a] & WATCH_WRITE) ? WATCH_WRITE : WATCH_READ, static_cast<uint16_t>(a)};
      check_round_trip(gdb_stop_reply(GDB_SIGTRAP, true));
    }
    memcon_take_out();
  }
  gdb_clear_breakpoints();
  FUZZ_CHECK(std::memcmp(breakpoints, terminal_breakpoints(), sizeof breakpoints) == 0);
  // Watchpoints go with gdb's breakpoints.
  FUZZ_CHECK(watch_count == 0);
  return 0;
}
