// Command handling of the remote protocol. Parsers consume a string_view and
// fail on anything unexpected, so that no command acts on half-read input.
#include "gdb/protocol.h"

#include <cstdint>
#include <cstdio>

#include "gdb/packet.h"
#include "mcu/mcu.h"
#include "mcu/state.h"
#include "run/run.h"

namespace {

constexpr uint32_t MEMORY_END = 0x10000;
constexpr int NUM_REGS = 16;
constexpr int REG_HEX = 8;  // 4 bytes per register
// A read answers at most this many bytes, so that its reply fits a packet.
constexpr uint32_t MAX_READ = PKT_MAX / 2;

const char HEX[] = "0123456789abcdef";
const char ERROR[] = "E01";

std::string last_stop = "S05";

// At least one hex digit, of a value that fits 32 bits (leading zeros are
// fine).
bool take_hex(std::string_view& s, uint32_t& value) {
  size_t n = 0;
  uint64_t v = 0;
  while (n < s.size() && pkt_hex_value(s[n]) >= 0) {
    v = (v << 4) | static_cast<uint64_t>(pkt_hex_value(s[n]));
    if (v > UINT32_MAX) return false;
    ++n;
  }
  if (n == 0) return false;
  value = static_cast<uint32_t>(v);
  s.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Pairs of hex digits into bytes; false on an odd count or a non-digit.
bool hex_to_bytes(std::string_view s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = pkt_hex_value(s[i]);
    const int lo = pkt_hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

void put_byte(std::string& out, uint8_t b) {
  out.push_back(HEX[b >> 4]);
  out.push_back(HEX[b & 0x0F]);
}

void put_reg(std::string& out, uint16_t v) {
  put_byte(out, static_cast<uint8_t>(v));
  put_byte(out, static_cast<uint8_t>(v >> 8));
  put_byte(out, 0);
  put_byte(out, 0);
}

// Exactly REG_HEX digits, little-endian; the upper 16 bits are dropped.
bool take_reg(std::string_view& s, uint16_t& v) {
  if (s.size() < REG_HEX) return false;
  std::string bytes;
  if (!hex_to_bytes(s.substr(0, REG_HEX), bytes)) return false;
  v = static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8);
  s.remove_prefix(REG_HEX);
  return true;
}

// "addr,len" followed by the given separator (or the end when sep is 0).
bool take_range(std::string_view& s, uint32_t& addr, uint32_t& len, char sep) {
  if (!take_hex(s, addr) || !take_char(s, ',') || !take_hex(s, len)) return false;
  return sep == 0 ? s.empty() : take_char(s, sep);
}

bool in_memory(uint32_t addr, uint32_t len) { return addr < MEMORY_END && len <= MEMORY_END - addr; }

// Text into hex, as a monitor command's output.
std::string hex_text(std::string_view text) {
  std::string out;
  for (char c : text) put_byte(out, static_cast<uint8_t>(c));
  return out;
}

std::string read_memory(std::string_view args) {
  uint32_t addr, len;
  if (!take_range(args, addr, len, 0) || addr >= MEMORY_END) return ERROR;
  // A read reaching past the end answers the bytes up to it, as a short read.
  if (len > MEMORY_END - addr) len = MEMORY_END - addr;
  if (len > MAX_READ) len = MAX_READ;
  std::string out;
  for (uint32_t i = 0; i < len; ++i) put_byte(out, memory[addr + i]);
  return out;
}

void write_bytes(uint32_t addr, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) memory[addr + i] = static_cast<uint8_t>(bytes[i]);
  cpu_code_changed();  // the run engine keeps decoded code
}

std::string write_memory_hex(std::string_view args) {
  uint32_t addr, len;
  std::string bytes;
  if (!take_range(args, addr, len, ':') || !hex_to_bytes(args, bytes) || bytes.size() != len ||
      !in_memory(addr, len))
    return ERROR;
  write_bytes(addr, bytes);
  return "OK";
}

std::string write_memory_binary(std::string_view args) {
  uint32_t addr, len;
  std::string bytes;
  if (!take_range(args, addr, len, ':') || !pkt_unescape(args, bytes) || bytes.size() != len ||
      !in_memory(addr, len))
    return ERROR;
  write_bytes(addr, bytes);
  return "OK";
}

std::string read_registers() {
  std::string out;
  for (int r = 0; r < NUM_REGS; ++r) put_reg(out, reg[r]);
  return out;
}

std::string write_registers(std::string_view args) {
  if (args.size() != NUM_REGS * REG_HEX) return ERROR;
  uint16_t values[NUM_REGS];
  for (uint16_t& v : values)
    if (!take_reg(args, v)) return ERROR;
  for (int r = 0; r < NUM_REGS; ++r) reg[r] = values[r];
  return "OK";
}

std::string read_register(std::string_view args) {
  uint32_t n;
  if (!take_hex(args, n) || !args.empty() || n >= NUM_REGS) return ERROR;
  std::string out;
  put_reg(out, reg[n]);
  return out;
}

std::string write_register(std::string_view args) {
  uint32_t n;
  uint16_t v;
  if (!take_hex(args, n) || !take_char(args, '=') || !take_reg(args, v) || !args.empty() || n >= NUM_REGS)
    return ERROR;
  reg[n] = v;
  return "OK";
}

// Z0/z0 and their kind (2, the size of an instruction word, is what gdb
// sends; the kind does not matter here). Other types are not supported.
std::string breakpoint(std::string_view args, bool insert) {
  uint32_t type, addr, kind;
  if (!take_hex(args, type) || !take_char(args, ',')) return ERROR;
  if (type != 0) return "";
  if (!take_hex(args, addr) || !take_char(args, ',') || !take_hex(args, kind) || !args.empty() ||
      addr >= MEMORY_END)
    return ERROR;
  if (insert) breakpoints[addr] |= BP_GDB;
  else breakpoints[addr] &= static_cast<uint8_t>(~BP_GDB);
  return "OK";
}

// Optional resume address, after the signal for C and S ("C sig;addr").
bool resume_address(std::string_view args, bool with_signal) {
  if (with_signal) {
    uint32_t sig;
    if (!take_hex(args, sig)) return false;
    if (args.empty()) return true;
    if (!take_char(args, ';')) return false;
  } else if (args.empty()) {
    return true;
  }
  uint32_t addr;
  if (!take_hex(args, addr) || !args.empty() || addr >= MEMORY_END) return false;
  reg[PC] = static_cast<uint16_t>(addr);
  return true;
}

std::string monitor(std::string_view args) {
  std::string text;
  if (!hex_to_bytes(args, text)) return ERROR;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  if (text == "reset") {
    mcu_reset();
    char line[40];
    std::snprintf(line, sizeof line, "Reset: PC=%04X\n", reg[PC]);
    return hex_text(line);
  }
  if (text == "help" || text.empty()) return hex_text("monitor reset: the chip's reset (PC from the reset vector)\n");
  return hex_text("Unknown monitor command; 'monitor help' lists them\n");
}

std::string query(std::string_view body) {
  if (body.substr(0, 10) == "qSupported") {
    char features[48];
    std::snprintf(features, sizeof features, "PacketSize=%x;swbreak+", static_cast<unsigned>(PKT_MAX));
    return features;
  }
  if (body == "qAttached" || body.substr(0, 10) == "qAttached:") return "0";  // quitting gdb kills the run
  if (body.substr(0, 8) == "qSymbol:") return "OK";
  if (body.substr(0, 6) == "qRcmd,") return monitor(body.substr(6));
  return "";
}

}  // namespace

std::string gdb_stop_reply(int sig, bool at_breakpoint) {
  std::string out = "T";
  put_byte(out, static_cast<uint8_t>(sig));
  if (at_breakpoint) out += "swbreak:;";
  out += "00:";
  put_reg(out, reg[PC]);
  out += ";01:";
  put_reg(out, reg[SP]);
  out += ";";
  last_stop = out;
  return out;
}

void gdb_clear_breakpoints() {
  for (uint8_t& b : breakpoints) b &= static_cast<uint8_t>(~BP_GDB);
}

int gdb_command(std::string_view body, std::string& reply) {
  reply.clear();
  if (body.empty()) return GDB_REPLY;
  const char cmd = body.front();
  const std::string_view args = body.substr(1);
  switch (cmd) {
    case '?':
      reply = last_stop;
      return GDB_REPLY;
    case 'g':
      reply = args.empty() ? read_registers() : ERROR;
      return GDB_REPLY;
    case 'G':
      reply = write_registers(args);
      return GDB_REPLY;
    case 'p':
      reply = read_register(args);
      return GDB_REPLY;
    case 'P':
      reply = write_register(args);
      return GDB_REPLY;
    case 'm':
      reply = read_memory(args);
      return GDB_REPLY;
    case 'M':
      reply = write_memory_hex(args);
      return GDB_REPLY;
    case 'X':
      reply = write_memory_binary(args);
      return GDB_REPLY;
    case 'Z':
    case 'z':
      reply = breakpoint(args, cmd == 'Z');
      return GDB_REPLY;
    case 'c':
    case 's':
    case 'C':
    case 'S':
      if (!resume_address(args, cmd == 'C' || cmd == 'S')) {
        reply = ERROR;
        return GDB_REPLY;
      }
      return (cmd == 'c' || cmd == 'C') ? GDB_CONTINUE : GDB_STEP;
    case 'H':
      reply = "OK";  // one thread: every thread is the chip
      return GDB_REPLY;
    case 'T':
      reply = "OK";
      return GDB_REPLY;
    case 'k':
      return GDB_KILL;
    case 'D':
      reply = "OK";
      return GDB_DETACH;
    case 'q':
      reply = query(body);
      return GDB_REPLY;
    case 'v':
      if (body == "vKill" || body.substr(0, 6) == "vKill;") {
        reply = "OK";
        return GDB_KILL;
      }
      return GDB_REPLY;
    default:
      return GDB_REPLY;
  }
}
