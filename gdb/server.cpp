// Session with one gdb over a loopback socket: framing, acknowledgements
// and the run state; the commands themselves are in protocol.cpp.
#include "gdb/server.h"

#include <cstring>
#include <string>

#include "console/net.h"
#include "console/platform.h"
#include "gdb/packet.h"
#include "gdb/protocol.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

enum : int {
  OFF,        // no gdb: the hook is not set
  LISTENING,  // waiting for the one client
  STOPPED,    // gdb has the firmware stopped and sends commands
  RUNNING,    // after c: a stop reply is owed
  STEPPING,   // after s: one instruction, then a stop reply
  KILLED,     // the run ends: gdb killed it or went away
};

constexpr uint32_t WAIT_MS = 20;     // one wait for packets or a client
constexpr int MAX_RESENDS = 8;       // '-' answers to one reply
constexpr uint32_t CHUNKS_PER_CLOCK = 8;  // a power of two

struct Server {
  int state = OFF;
  NetHandle listener = NET_INVALID;
  NetHandle client = NET_INVALID;
  PacketReader reader;
  uint8_t in[1024];
  size_t in_len = 0;
  size_t in_pos = 0;
  std::string last_frame;  // sent again on '-'
  int resends = 0;
  uint32_t last_poll_ms = 0;
  uint32_t chunks = 0;
};

Server srv;

// A table that stops the run engine after every instruction: one step.
uint8_t step_table[0x10000];

void disconnect() {
  net_close(srv.client);
  net_close(srv.listener);
  srv.client = srv.listener = NET_INVALID;
  gdb_clear_breakpoints();
  run_stop_table = breakpoints;
  run_stop_mask = BP_STOP;
  run_hook = nullptr;
  srv.state = OFF;
}

// The link failed or gdb went away without detaching: the session is over,
// and so is the run (only D lets the firmware run on).
void lost(const char* why) {
  err_printf("gdb %s; the run ends\n", why);
  net_close(srv.client);
  srv.client = NET_INVALID;
  srv.state = KILLED;
}

void send_raw(const std::string& bytes) {
  if (srv.client == NET_INVALID) return;
  if (net_write(srv.client, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) != 0)
    lost("connection failed");
}

void send_packet(const std::string& body) {
  srv.last_frame = pkt_frame(body);
  srv.resends = 0;
  send_raw(srv.last_frame);
}

void resume(int step) {
  run_stop_table = step ? step_table : breakpoints;
  srv.state = step ? STEPPING : RUNNING;
  run_clock_resume();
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

// Handles one event of the reader while stopped. Returns 1 when the run
// ends, 0 to go on waiting, -1 when the firmware is to run (or gdb left).
int on_event(int ev) {
  switch (ev) {
    case PKT_PACKET: {
      send_raw("+");
      if (srv.state == KILLED) return 1;
      std::string reply;
      const int action = gdb_command(srv.reader.body, reply);
      switch (action) {
        case GDB_CONTINUE:
        case GDB_STEP:
          resume(action == GDB_STEP);
          return -1;
        case GDB_KILL:
          if (!reply.empty()) send_packet(reply);
          srv.state = KILLED;
          return 1;
        case GDB_DETACH:
          send_packet(reply);
          err_printf("gdb detached; the firmware runs on\n");
          disconnect();
          run_clock_resume();
          return -1;
        default:
          send_packet(reply);
          return srv.state == KILLED ? 1 : 0;
      }
    }
    case PKT_BAD:
      send_raw("-");
      return 0;
    case PKT_OVERLONG:
      send_raw("+");
      send_packet("E01");
      return 0;
    case PKT_NAK:
      if (!srv.last_frame.empty() && srv.resends++ < MAX_RESENDS) send_raw(srv.last_frame);
      return 0;
    default:  // an interrupt while stopped, '+', noise between packets
      return 0;
  }
}

// gdb has the firmware stopped: serve it until it resumes, detaches or
// ends the run, or until Ctrl-X at the terminal. Non-zero ends the run.
int serve_stopped() {
  for (;;) {
    if (run_poll_keys()) return 1;
    for (;;) {
      const int b = next_byte(WAIT_MS);
      if (b == -1) break;
      if (b == -2) {
        lost("closed the connection");
        return 1;
      }
      const int r = on_event(pkt_feed(srv.reader, static_cast<uint8_t>(b)));
      if (r != 0) return r > 0 ? 1 : 0;
    }
  }
}

void stop(int sig, bool at_breakpoint) {
  run_stop_table = breakpoints;
  srv.state = STOPPED;
  send_packet(gdb_stop_reply(sig, at_breakpoint));
}

int wait_for_client() {
  for (;;) {
    if (run_poll_keys()) return 1;
    const NetHandle c = net_accept(srv.listener, WAIT_MS);
    if (c == NET_INVALID) continue;
    srv.client = c;
    // One client only: nobody else can connect from now on.
    net_close(srv.listener);
    srv.listener = NET_INVALID;
    err_printf("gdb connected\n");
    gdb_stop_reply(GDB_SIGTRAP, false);
    srv.state = STOPPED;
    return serve_stopped();
  }
}

// While the firmware runs: gdb's interrupt, or a closed connection.
int poll_running() {
  // Even the clock is read only every few chunks: at full speed a chunk
  // takes about two microseconds.
  if ((++srv.chunks & (CHUNKS_PER_CLOCK - 1)) != 0) return 0;
  const uint32_t now = clk_tick_ms();
  if (now == srv.last_poll_ms) return 0;
  srv.last_poll_ms = now;
  for (;;) {
    const int b = next_byte(0);
    if (b == -1) return 0;
    if (b == -2) {
      lost("closed the connection");
      return 1;
    }
    const int ev = pkt_feed(srv.reader, static_cast<uint8_t>(b));
    if (ev == PKT_INTERRUPT) {
      stop(GDB_SIGINT, false);
      return srv.state == KILLED ? 1 : serve_stopped();
    }
    // gdb sends nothing else while the firmware runs; anything else is
    // handled as if stopped.
    if (on_event(ev) > 0) return 1;
    if (srv.state == OFF) return 0;  // detached
  }
}

int hook(int where) {
  switch (srv.state) {
    case LISTENING:
      return where == RUN_HOOK_CHUNK ? wait_for_client() : 0;
    case RUNNING:
      if (where == RUN_HOOK_STOP && (breakpoints[reg[PC]] & BP_GDB)) {
        stop(GDB_SIGTRAP, true);
        return srv.state == KILLED ? 1 : serve_stopped();
      }
      return where == RUN_HOOK_CHUNK ? poll_running() : 0;
    case STEPPING:
      if (where != RUN_HOOK_STOP) return 0;
      stop(GDB_SIGTRAP, false);
      return srv.state == KILLED ? 1 : serve_stopped();
    case KILLED:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int gdb_listen(uint16_t port) {
  if (net_listen(port, &srv.listener) != 0) return 1;
  std::memset(step_table, BP_GDB, sizeof step_table);
  srv.state = LISTENING;
  srv.reader = PacketReader{};
  run_stop_mask = BP_STOP | BP_GDB;
  run_hook = hook;
  err_printf("Waiting for gdb on 127.0.0.1:%u\n", port);
  return 0;
}

void gdb_run_ended(int result) {
  if (srv.state == RUNNING || srv.state == STEPPING) {
    // Leaving memory is how a C program ends (its start-up code jumps to 0).
    send_packet(result == 2 ? "W00" : result == 1 ? "W01" : "X09");
  }
  if (srv.state != OFF) disconnect();
}
