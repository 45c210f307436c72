// Session with one gdb at a time over a loopback socket: framing,
// acknowledgements and the run state; the commands themselves are in
// protocol.cpp. The listener stays open for the whole run, like a probe's.
#include "gdb/server.h"

#include <cstring>
#include <string>

#include "console/net.h"
#include "console/platform.h"
#include "gdb/packet.h"
#include "gdb/protocol.h"
#include "mcu/io.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

enum : int {
  OFF,        // no server: the hook is not set
  WAITING,    // no gdb; the firmware is stopped until one connects
  DETACHED,   // no gdb; the firmware runs, and the next gdb stops it
  STOPPED,    // gdb has the firmware stopped and sends commands
  RUNNING,    // after c: a stop reply is owed
  STEPPING,   // after s: one instruction, then a stop reply
  RANGING,    // after vCont;r: until PC leaves the range, then a stop reply
  SKIPPING,   // in a range step: an interrupt's handler runs until it returns
};

constexpr uint32_t WAIT_MS = 20;          // one wait for packets or a client
constexpr int MAX_RESENDS = 8;            // '-' answers to one reply
constexpr uint32_t CHUNKS_PER_CLOCK = 8;  // a power of two

struct Server {
  int state = OFF;
  NetHandle listener = NET_INVALID;
  NetHandle client = NET_INVALID;
  PacketReader reader;
  bool no_ack = false;
  uint8_t in[1024];
  size_t in_len = 0;
  size_t in_pos = 0;
  std::string last_frame;  // sent again on '-'
  int resends = 0;
  uint32_t last_poll_ms = 0;
  uint32_t chunks = 0;
  // A second gdb, refused once its first packet has come.
  NetHandle refused = NET_INVALID;
  PacketReader refused_reader;
  uint32_t refused_since = 0;
  // The interrupt that a range step lets run: where it returns, with SP.
  uint16_t skip_to = 0;
  uint16_t skip_sp = 0;
  bool skip_ready = false;  // skip_table holds this run's breakpoints
};

Server srv;

// A table that stops the run engine after every instruction: one step; and
// one that stops it outside the range of a range step.
uint8_t step_table[0x10000];
uint8_t range_table[0x10000];
// gdb's breakpoints and the return address of an interrupt in a range step.
uint8_t skip_table[0x10000];

// Back to the loop's own stops, nothing of gdb's left.
void forget_gdb() {
  gdb_clear_breakpoints();
  run_stop_table = breakpoints;
  net_close(srv.client);
  srv.client = NET_INVALID;
  srv.reader = PacketReader{};
  srv.no_ack = false;
  srv.in_len = srv.in_pos = 0;
  srv.last_frame.clear();
}

// The link failed or gdb went away without detaching: the firmware stops
// where it is and waits for the next gdb.
void lost(const char* why) {
  err_printf("gdb %s; the firmware waits for the next gdb\n", why);
  forget_gdb();
  srv.state = WAITING;
}

void send_raw(const std::string& bytes) {
  if (srv.client == NET_INVALID) return;
  if (net_write(srv.client, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) != 0)
    lost("connection failed");
}

void send_ack(const char* ack) {
  if (!srv.no_ack) send_raw(ack);
}

void send_packet(const std::string& body) {
  srv.last_frame = pkt_frame(body);
  srv.resends = 0;
  send_raw(srv.last_frame);
}

void resume(int state) {
  if (state == STEPPING) {
    run_stop_table = step_table;
  } else if (state == RANGING) {
    // Stops outside [start, end) and at gdb's breakpoints inside it.
    std::memset(range_table, BP_GDB, sizeof range_table);
    for (uint32_t a = gdb_range_start; a < gdb_range_end; ++a) range_table[a] = breakpoints[a] & BP_GDB;
    run_stop_table = range_table;
  } else {
    run_stop_table = breakpoints;
  }
  srv.skip_ready = false;
  srv.state = state;
  run_clock_resume();
}

// A device's interrupt taken inside the range of a range step: PC is a
// vector's handler, with the interrupted PC (in the range) and SR pushed (a
// CALL would have pushed its return address, never below 0x0200). The
// handler then runs to its return, as a probe steps over interrupts, and
// the step goes on; gdb, which cannot unwind an interrupt's frame, would
// otherwise stop in the handler at every line that an interrupt hits.
bool skip_interrupt() {
  if (!io_active) return false;
  const uint16_t pc = reg[PC], sp = reg[SP];
  const uint16_t back = mem_word(static_cast<uint16_t>(sp + 2));
  if (mem_word(sp) >= 0x0200 || back < gdb_range_start || back >= gdb_range_end) return false;
  bool handler = false;
  for (unsigned v = 0; v < IRQ_VECTORS; ++v) handler |= mem_word(irq_vector_address(v)) == pc;
  if (!handler) return false;
  if (!srv.skip_ready) {
    std::memcpy(skip_table, breakpoints, sizeof skip_table);
    srv.skip_ready = true;
  }
  srv.skip_to = back;
  srv.skip_sp = static_cast<uint16_t>(sp + 4);
  skip_table[back] |= BP_GDB;
  run_stop_table = skip_table;
  srv.state = SKIPPING;
  return true;
}

// Takes buffered bytes, reading more when none are left (waiting up to
// wait_ms). Returns the next byte, -1 when none came, -2 when the link closed.
int next_byte(uint32_t wait_ms) {
  if (srv.in_pos == srv.in_len) {
    const long n = net_read(srv.client, srv.in, sizeof srv.in, wait_ms);
    if (n < 0) return -2;
    srv.in_len = static_cast<size_t>(n);
    srv.in_pos = 0;
    if (n == 0) return -1;
  }
  return srv.in[srv.in_pos++];
}

// A gdb that comes while another is connected: told so on its first packet
// and closed (or closed after a while when it says nothing).
void refuse_poll() {
  if (srv.refused == NET_INVALID) {
    const NetHandle c = net_accept(srv.listener, 0);
    if (c == NET_INVALID) return;
    err_printf("gdb refused: another gdb is connected\n");
    srv.refused = c;
    srv.refused_reader = PacketReader{};
    srv.refused_since = clk_tick_ms();
  }
  uint8_t buf[256];
  const long n = net_read(srv.refused, buf, sizeof buf, 0);
  bool done = n < 0 || clk_tick_ms() - srv.refused_since > 5000;
  for (long i = 0; i < n && !done; ++i) {
    if (pkt_feed(srv.refused_reader, buf[i]) != PKT_PACKET) continue;
    std::string reply = "+";
    reply += pkt_frame("E.Corvane is serving another gdb");
    net_write(srv.refused, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    done = true;
  }
  if (done) {
    net_close(srv.refused);
    srv.refused = NET_INVALID;
  }
}

// A new gdb: the firmware is stopped for it, wherever it is.
bool take_client(uint32_t wait_ms) {
  const NetHandle c = net_accept(srv.listener, wait_ms);
  if (c == NET_INVALID) return false;
  srv.client = c;
  srv.reader = PacketReader{};
  srv.no_ack = false;
  err_printf("gdb connected\n");
  gdb_stop_reply(GDB_SIGTRAP, false);
  srv.state = STOPPED;
  run_stop_table = breakpoints;
  return true;
}

// Handles one event of the reader while stopped. Returns 1 when the run
// ends, 0 to go on serving, -1 when the firmware is to run.
int on_event(int ev) {
  switch (ev) {
    case PKT_PACKET: {
      send_ack("+");
      std::string reply;
      const int action = gdb_command(srv.reader.body, reply);
      switch (action) {
        case GDB_CONTINUE:
          resume(RUNNING);
          return -1;
        case GDB_STEP:
          resume(STEPPING);
          return -1;
        case GDB_RANGE:
          resume(RANGING);
          return -1;
        case GDB_KILL:
          if (!reply.empty()) send_packet(reply);
          err_printf("gdb killed the run: the chip is reset and waits for the next gdb\n");
          forget_gdb();
          mcu_probe_reset();
          cpu_code_changed();
          srv.state = WAITING;
          return 0;
        case GDB_DETACH:
          send_packet(reply);
          err_printf("gdb detached; the firmware runs on\n");
          forget_gdb();
          srv.state = DETACHED;
          run_clock_resume();
          return -1;
        case GDB_NOACK:
          send_packet(reply);
          srv.no_ack = true;
          return 0;
        default:
          send_packet(reply);
          return 0;
      }
    }
    case PKT_BAD:
      send_ack("-");
      return 0;
    case PKT_OVERLONG:
      send_ack("+");
      send_packet("E01");
      return 0;
    case PKT_NAK:
      if (!srv.last_frame.empty() && srv.resends++ < MAX_RESENDS) send_raw(srv.last_frame);
      return 0;
    default:  // an interrupt while stopped, '+', noise between packets
      return 0;
  }
}

// The firmware is stopped: serve gdb, or wait for one, until the firmware
// is to run (0) or the run ends at the terminal (1).
int serve() {
  // The peripherals' registers as of now, for gdb's reads.
  if (io_active) io_sync_all();
  for (;;) {
    if (run_poll_keys() || run_time_up()) return 1;
    if (srv.state == WAITING) {
      take_client(WAIT_MS);
      continue;
    }
    if (srv.state != STOPPED) return 0;
    for (;;) {
      const int b = next_byte(WAIT_MS);
      if (b == -1) break;
      if (b == -2) {
        lost("closed the connection");
        break;
      }
      const int r = on_event(pkt_feed(srv.reader, static_cast<uint8_t>(b)));
      if (r > 0) return 1;
      if (r < 0) return 0;
      if (srv.state != STOPPED) break;
    }
    // After the client's bytes: a gdb that closed and comes again is no
    // second one.
    if (srv.state == STOPPED) refuse_poll();
  }
}

void stop(int sig, bool at_breakpoint) {
  run_stop_table = breakpoints;
  srv.state = STOPPED;
  send_packet(gdb_stop_reply(sig, at_breakpoint));
}

// At most once a millisecond, and only every few chunks: at full speed a
// chunk takes about two microseconds. A device's CPU that is off may spend a
// chunk in a wait on the host, so then every chunk looks at the clock.
bool poll_due() {
  const bool asleep = io_active && (reg[SR] & SR_CPUOFF) != 0;
  if (!asleep && (++srv.chunks & (CHUNKS_PER_CLOCK - 1)) != 0) return false;
  const uint32_t now = clk_tick_ms();
  if (now == srv.last_poll_ms) return false;
  srv.last_poll_ms = now;
  return true;
}

// While the firmware runs: gdb's interrupt, a closed connection, a second gdb.
int poll_running() {
  if (!poll_due()) return 0;
  for (;;) {
    const int b = next_byte(0);
    if (b == -1) {
      refuse_poll();
      return 0;
    }
    if (b == -2) {
      lost("closed the connection");
      return serve();
    }
    const int ev = pkt_feed(srv.reader, static_cast<uint8_t>(b));
    if (ev == PKT_INTERRUPT) {
      stop(GDB_SIGINT, false);
      return serve();
    }
    // gdb sends nothing else while the firmware runs; anything else is
    // handled as if stopped.
    const int r = on_event(ev);
    if (r > 0) return 1;
    if (srv.state == STOPPED || srv.state == WAITING) return serve();
    if (srv.state == DETACHED) return 0;
  }
}

// Detached: the next gdb that connects stops the firmware.
int poll_detached() {
  if (!poll_due() || !take_client(0)) return 0;
  return serve();
}

int hook(int where) {
  if (where == RUN_HOOK_STOP) {
    const bool watched = watch_hit.kind != 0;
    switch (srv.state) {
      case RUNNING:
        if (!watched && !(breakpoints[reg[PC]] & BP_GDB)) return 0;
        stop(GDB_SIGTRAP, !watched);
        return serve();
      case RANGING:
        // Inside the range only a breakpoint or a watchpoint stops.
        if (!watched && reg[PC] >= gdb_range_start && reg[PC] < gdb_range_end && !(breakpoints[reg[PC]] & BP_GDB))
          return 0;
        if (!watched && !(breakpoints[reg[PC]] & BP_GDB) && skip_interrupt()) return 0;
        stop(GDB_SIGTRAP, !watched && (breakpoints[reg[PC]] & BP_GDB) != 0);
        return serve();
      case SKIPPING:
        // Back from the interrupt: the range step goes on. A breakpoint or
        // a watchpoint in the handler stops it there.
        if (!watched && !(breakpoints[reg[PC]] & BP_GDB)) {
          if (reg[PC] != srv.skip_to || reg[SP] != srv.skip_sp) return 0;
          skip_table[srv.skip_to] = breakpoints[srv.skip_to];
          run_stop_table = range_table;
          srv.state = RANGING;
          return 0;
        }
        stop(GDB_SIGTRAP, !watched);
        return serve();
      case STEPPING:
        stop(GDB_SIGTRAP, false);
        return serve();
      default:
        watch_hit = WatchHit{};
        return 0;
    }
  }
  switch (srv.state) {
    case WAITING:
    case STOPPED:
      return serve();
    case RUNNING:
    case STEPPING:
    case RANGING:
    case SKIPPING:
      return poll_running();
    case DETACHED:
      return poll_detached();
    default:
      return 0;
  }
}

}  // namespace

int gdb_listen(uint16_t port) {
  if (net_listen(port, &srv.listener) != 0) return 1;
  std::memset(step_table, BP_GDB, sizeof step_table);
  srv.state = WAITING;
  srv.reader = PacketReader{};
  run_stop_mask = BP_STOP | BP_GDB;
  run_hook = hook;
  run_unpaced = 1;  // unpaced unless gdb asks ("monitor speed paced")
  err_printf("Waiting for gdb on 127.0.0.1:%u\n", port);
  return 0;
}

void gdb_run_ended(int result) {
  if (srv.state == RUNNING || srv.state == STEPPING || srv.state == RANGING || srv.state == SKIPPING) {
    // Leaving memory at 0 is how a C program ends (its start-up code jumps
    // there with main's result in R12), as -e reports it; elsewhere below
    // 0x0200, and a halt at 0xFFFF, is code 1.
    char reply[8];
    if (result == 2) std::snprintf(reply, sizeof reply, "W%02x", reg[PC] == 0 ? reg[12] & 0xFF : 1);
    else std::snprintf(reply, sizeof reply, result == 1 ? "W01" : "X09");
    send_packet(reply);
  }
  if (srv.state != OFF) {
    forget_gdb();
    net_close(srv.refused);
    net_close(srv.listener);
    srv.refused = srv.listener = NET_INVALID;
    run_hook = nullptr;
    run_stop_mask = BP_STOP;
    srv.state = OFF;
  }
}
