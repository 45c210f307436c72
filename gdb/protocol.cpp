// Command handling of the remote protocol. Parsers consume a string_view and
// fail on anything unexpected, so that no command acts on half-read input.
#include "gdb/protocol.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chip/device.h"
#include "chip/pins.h"
#include "gdb/packet.h"
#include "mcu/mcu.h"
#include "mcu/io.h"
#include "mcu/state.h"
#include "run/run.h"

uint32_t gdb_clock_hz = 4000000;
uint16_t gdb_range_start = 0;
uint16_t gdb_range_end = 0;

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

// A device's peripheral registers take gdb's writes through their handlers,
// as a probe's writes over the bus do (without the bus's diagnostics): a
// port's output drives its pins, a timer's control starts it. A word
// register gets whole words, a lone byte merged with the other one.
void write_bytes(uint32_t addr, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t a = addr + i;
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    const IoHandler* h = io_active ? io_handler(static_cast<uint16_t>(a)) : nullptr;
    if (h == nullptr) {
      memory[a] = b;
    } else if (h->width == IO_16) {
      const uint16_t even = static_cast<uint16_t>(a & ~1u);
      uint16_t word = mem_word(even);
      if (a == even && i + 1 < bytes.size()) {
        word = static_cast<uint16_t>(b | static_cast<uint8_t>(bytes[++i]) << 8);
      } else {
        word = a == even ? static_cast<uint16_t>((word & 0xFF00) | b) : static_cast<uint16_t>((word & 0x00FF) | b << 8);
      }
      h->write(even, false, word);
    } else {
      h->write(static_cast<uint16_t>(a), true, b);
    }
  }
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

// Watchpoints as gdb set them (Z2 write, Z3 read, Z4 access); watch_map is
// made again from the list whenever it changes.
struct Watch {
  uint8_t type;
  uint16_t addr;
  uint32_t len;
};
std::vector<Watch> watches;
constexpr size_t MAX_WATCHES = 4096;  // each a range of any length

uint8_t watch_bits(uint8_t type) {
  return type == 2 ? WATCH_WRITE : type == 3 ? WATCH_READ : WATCH_READ | WATCH_WRITE;
}

void watch_rebuild() {
  std::memset(watch_map, 0, sizeof watch_map);
  for (const Watch& w : watches)
    for (uint32_t a = w.addr; a < w.addr + w.len; ++a) watch_map[a] |= watch_bits(w.type);
  uint32_t n = 0;
  for (uint8_t b : watch_map) n += b != 0;
  watch_count = n;
  watch_hit = WatchHit{};
  cpu_code_changed();  // the engine decodes its code again for them
}

std::string watchpoint(uint32_t type, uint32_t addr, uint32_t len, bool insert) {
  if (len == 0 || !in_memory(addr, len)) return ERROR;
  if (insert) {
    if (watches.size() == MAX_WATCHES) return ERROR;
    watches.push_back(Watch{static_cast<uint8_t>(type), static_cast<uint16_t>(addr), len});
  } else {
    size_t k = 0;
    while (k < watches.size() && !(watches[k].type == type && watches[k].addr == addr && watches[k].len == len)) ++k;
    if (k == watches.size()) return ERROR;
    watches.erase(watches.begin() + static_cast<long>(k));
  }
  watch_rebuild();
  return "OK";
}

// Z0/z0 (software) and Z1/z1 (hardware: the same here) with their kind (2,
// the size of an instruction word, is what gdb sends; it does not matter
// here); Z2-Z4 watchpoints of kind bytes.
std::string breakpoint(std::string_view args, bool insert) {
  uint32_t type, addr, kind;
  if (!take_hex(args, type) || !take_char(args, ',')) return ERROR;
  if (type > 4) return "";
  if (!take_hex(args, addr) || !take_char(args, ',') || !take_hex(args, kind) || !args.empty() ||
      addr >= MEMORY_END)
    return ERROR;
  if (type >= 2) return watchpoint(type, addr, kind, insert);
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

// ---- memory map and flash ----------------------------------------------------

struct Region {
  const char* type;  // "ram", "rom" or "flash"
  uint32_t first, last;
  uint32_t block;    // flash segment size
};

// The chip's memory as gdb is to treat it: the registers and RAM as RAM, the
// information memory and the main flash as flash with their segment sizes.
// gdb counts blocks from a region's start, the chip from multiples of the
// segment size: a main flash that starts between two (0x1100) begins with a
// region of the partial segment.
std::vector<Region> regions() {
  std::vector<Region> out;
  auto add = [&](const char* type, uint32_t first, uint32_t last, uint32_t block) {
    if (first > last) return;
    const uint32_t aligned = block == 0 ? first : (first + block - 1) & ~(block - 1);
    if (aligned != first && aligned <= last) {
      out.push_back({type, first, aligned - 1, aligned - first});
      first = aligned;
    }
    out.push_back({type, first, last, block});
  };
  if (device == nullptr) {
    add("ram", 0x0000, 0x0FFF, 0);
    add("flash", 0x1000, 0x10FF, 128);
    add("flash", 0x1100, 0xFFFF, 512);
    return out;
  }
  add("ram", 0x0000, 0x01FF, 0);
  add("ram", device->ram.first, device->ram.last, 0);
  add("rom", device->boot.first, device->boot.last, 0);
  add("flash", device->info.first, device->info.last, 128);
  add("flash", device->flash.first, device->flash.last, 512);
  return out;
}

// Calls fn(from, to_excl) for the whole segments of flash that [addr, addr +
// len) touches; false (and no call) unless all of it is flash.
template <typename Fn>
bool flash_segments(uint32_t addr, uint32_t len, Fn fn) {
  if (len == 0 || !in_memory(addr, len)) return false;
  const std::vector<Region> all = regions();
  uint32_t covered = 0;
  for (const Region& r : all) {
    const uint32_t lo = addr > r.first ? addr : r.first;
    const uint32_t hi = addr + len - 1 < r.last ? addr + len - 1 : r.last;
    if (r.block != 0 && lo <= hi) covered += hi - lo + 1;
  }
  if (covered != len) return false;
  for (const Region& r : all) {
    const uint32_t lo = addr > r.first ? addr : r.first;
    const uint32_t hi = addr + len - 1 < r.last ? addr + len - 1 : r.last;
    if (r.block == 0 || lo > hi) continue;
    const uint32_t from = r.first + (lo - r.first) / r.block * r.block;
    const uint32_t to = r.first + ((hi - r.first) / r.block + 1) * r.block;
    fn(from, to > r.last + 1 ? r.last + 1 : to);
  }
  return true;
}

std::string memory_map_xml() {
  std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
  for (const Region& r : regions()) {
    char line[160];
    if (r.block == 0)
      std::snprintf(line, sizeof line, "  <memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"/>\n", r.type,
                    static_cast<unsigned>(r.first), static_cast<unsigned>(r.last - r.first + 1));
    else
      std::snprintf(line, sizeof line,
                    "  <memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">\n"
                    "    <property name=\"blocksize\">0x%x</property>\n  </memory>\n",
                    static_cast<unsigned>(r.first), static_cast<unsigned>(r.last - r.first + 1),
                    static_cast<unsigned>(r.block));
    out += line;
  }
  return out + "</memory-map>\n";
}

// gdb 13's MSP430 takes no registers from a target description (it warns
// that they are not supported) and has its own: 16 raw registers of 32 bits,
// which the g packet gives. The description names the architecture, so that
// gdb knows it also without the ELF file.
std::string target_xml() {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
         "  <architecture>msp430</architecture>\n</target>\n";
}

// "qXfer:OBJECT:read:ANNEX:offset,length": a part of text, 'm' when more follows.
std::string xfer_read(std::string_view args, const std::string& text) {
  uint32_t offset, len;
  if (!take_range(args, offset, len, 0)) return ERROR;
  if (offset >= text.size()) return "l";
  if (len > MAX_READ) len = MAX_READ;
  std::string out(1, offset + len < text.size() ? 'm' : 'l');
  out.append(text, offset, len);
  return out;
}

std::string xfer(std::string_view body) {
  constexpr std::string_view MAP = "qXfer:memory-map:read::";
  constexpr std::string_view FEATURES = "qXfer:features:read:target.xml:";
  if (body.substr(0, MAP.size()) == MAP) return xfer_read(body.substr(MAP.size()), memory_map_xml());
  if (body.substr(0, FEATURES.size()) == FEATURES) return xfer_read(body.substr(FEATURES.size()), target_xml());
  if (body.substr(0, 19) == "qXfer:features:read") return "E00";  // no other annex
  return "";
}

void erase_range(uint32_t from, uint32_t to_excl) {
  std::memset(memory + from, 0xFF, to_excl - from);
  cpu_code_changed();
}

// vFlashErase:addr,length: the whole segments that the range touches.
std::string flash_erase(std::string_view args) {
  uint32_t addr, len;
  if (!take_range(args, addr, len, 0)) return ERROR;
  if (!flash_segments(addr, len, [](uint32_t from, uint32_t to) { erase_range(from, to); })) return ERROR;
  return "OK";
}

// vFlashWrite:addr:data: programming clears bits, as the chip's does.
std::string flash_write(std::string_view args) {
  uint32_t addr;
  std::string bytes;
  if (!take_hex(args, addr) || !take_char(args, ':') || !pkt_unescape(args, bytes)) return ERROR;
  if (bytes.empty()) return "OK";
  if (!flash_segments(addr, static_cast<uint32_t>(bytes.size()), [](uint32_t, uint32_t) {})) return "E.memtype";
  for (size_t i = 0; i < bytes.size(); ++i) memory[addr + i] &= static_cast<uint8_t>(bytes[i]);
  cpu_code_changed();
  return "OK";
}

// ---- monitor ---------------------------------------------------------------------

uint64_t cycles_mark = 0;
SimTime time_mark = 0;

void say(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(std::string& out, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  out += line;
}

// Simulated time in picoseconds: the device's clock, or cycles at -f.
SimTime sim_time() {
  if (io_active) return sim_now();
  return gdb_clock_hz != 0 ? static_cast<SimTime>(static_cast<double>(cycles) * 1e12 / gdb_clock_hz) : 0;
}

void monitor_cycles(std::string_view rest, std::string& out) {
  if (rest == "reset") {
    cycles_mark = cycles;
    time_mark = sim_time();
    say(out, "Cycle count reset at %llu\n", static_cast<unsigned long long>(cycles));
    return;
  }
  if (!rest.empty()) {
    out += "Usage: monitor cycles [reset]\n";
    return;
  }
  const uint64_t n = cycles - cycles_mark;
  const double us = static_cast<double>(sim_time() - time_mark) / 1e6;
  say(out, "%llu cycles since the last 'cycles reset' (%.3f us simulated); %llu in all\n",
      static_cast<unsigned long long>(n), us, static_cast<unsigned long long>(cycles));
}

void monitor_erase(std::string_view rest, std::string& out) {
  const std::vector<Region> all = regions();
  uint32_t addr = 0;
  std::string_view a = rest;
  if (rest.empty() || rest == "main" || rest == "all") {
    for (const Region& r : all) {
      const bool info = r.block == 128;
      if (r.block != 0 && (!info || rest == "all")) erase_range(r.first, r.last + 1);
    }
    out += rest == "all" ? "Erased the main flash and the information memory\n" : "Erased the main flash\n";
    return;
  }
  if (a.substr(0, 8) == "segment ") {
    a.remove_prefix(8);
    if (a.substr(0, 2) == "0x") a.remove_prefix(2);
    uint32_t from = 0, to = 0;
    if (!take_hex(a, addr) || !a.empty() || !flash_segments(addr, 1, [&](uint32_t f, uint32_t t) { from = f, to = t; })) {
      out += "Not a flash address\n";
      return;
    }
    erase_range(from, to);
    say(out, "Erased the segment %04X-%04X\n", static_cast<unsigned>(from), static_cast<unsigned>(to - 1));
    return;
  }
  out += "Usage: monitor erase [main|all|segment ADDR]\n";
}

void monitor_speed(std::string_view rest, std::string& out) {
  if (rest == "fast") run_unpaced = 1;
  else if (rest == "paced") run_unpaced = 0;
  else if (!rest.empty()) {
    out += "Usage: monitor speed fast|paced\n";
    return;
  }
  run_clock_resume();
  say(out, "Speed: %s\n", run_unpaced ? "fast (unpaced)" : "paced to the clock");
}

// PxDIR of P1..P6: which pins the port drives.
constexpr uint16_t PORT_DIR[PIN_PORTS] = {0x0022, 0x002A, 0x001A, 0x001E, 0x0032, 0x0036};

void monitor_pins(std::string_view rest, std::string& out) {
  if (!rest.empty()) {
    out += "Usage: monitor pins\n";
    return;
  }
  out += "      levels    outputs   (bits 7..0)\n";
  for (unsigned port = 1; port <= device->ports && port <= PIN_PORTS; ++port) {
    char levels[9], outputs[9];
    for (unsigned bit = 0; bit < 8; ++bit) {
      levels[7 - bit] = pin_level(port, bit) ? '1' : '0';
      outputs[7 - bit] = (memory[PORT_DIR[port - 1]] >> bit) & 1 ? 'o' : '-';
    }
    levels[8] = outputs[8] = '\0';
    say(out, "P%u    %s  %s\n", port, levels, outputs);
  }
}

// "P1.4=0": drives an input of the host's.
void monitor_pin(std::string_view rest, std::string& out) {
  const bool ok = rest.size() == 6 && (rest[0] == 'P' || rest[0] == 'p') && rest[1] >= '1' &&
                  static_cast<unsigned>(rest[1] - '0') <= device->ports && rest[1] - '0' <= static_cast<int>(PIN_PORTS) &&
                  rest[2] == '.' && rest[3] >= '0' && rest[3] <= '7' && rest[4] == '=' && (rest[5] == '0' || rest[5] == '1');
  if (!ok) {
    say(out, "Usage: monitor pin Pn.b=0|1 (ports 1-%u, bits 0-7)\n", static_cast<unsigned>(device->ports));
    return;
  }
  const unsigned port = static_cast<unsigned>(rest[1] - '0'), bit = static_cast<unsigned>(rest[3] - '0');
  pin_drive(port, bit, rest[5] == '1');
  say(out, "P%u.%u driven %s; the pin is at %u\n", port, bit, rest[5] == '1' ? "high" : "low", pin_level(port, bit) ? 1u : 0u);
}

constexpr const char* MONITOR_HELP =
    "monitor help                  this list\n"
    "monitor reset                 the chip's reset (PC from the reset vector)\n"
    "monitor cycles [reset]        cycles and simulated time since the last 'cycles reset'\n"
    "monitor erase [main|all|segment ADDR]  erase flash (all: with the information memory)\n"
    "monitor speed fast|paced      run unpaced (the default under gdb) or paced to the clock\n"
    "monitor pins                  the port pins' levels (device mode)\n"
    "monitor pin P1.4=0            drive an input pin (device mode)\n";

std::string monitor(std::string_view args, bool& reset) {
  std::string text;
  if (!hex_to_bytes(args, text)) return ERROR;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  const std::string_view line = std::string_view(text).substr(lead);
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string out;
  if (word == "reset" && rest.empty()) {
    mcu_probe_reset();
    watch_hit = WatchHit{};
    reset = true;
    say(out, "Reset: PC=%04X\n", reg[PC]);
  } else if (word == "help" || word.empty()) {
    out = MONITOR_HELP;
  } else if (word == "cycles") {
    monitor_cycles(rest, out);
  } else if (word == "erase") {
    monitor_erase(rest, out);
  } else if (word == "speed") {
    monitor_speed(rest, out);
  } else if (word == "pins" || word == "pin") {
    if (device == nullptr) out = "No device selected (-m): the chip of the default model has no port pins\n";
    else if (word == "pins") monitor_pins(rest, out);
    else monitor_pin(rest, out);
  } else {
    out = "Unknown monitor command; 'monitor help' lists them\n";
  }
  return hex_text(out);
}

std::string query(std::string_view body, bool& reset) {
  if (body.substr(0, 10) == "qSupported") {
    char features[160];
    std::snprintf(features, sizeof features,
                  "PacketSize=%x;swbreak+;QStartNoAckMode+;qXfer:memory-map:read+;qXfer:features:read+;vContSupported+",
                  static_cast<unsigned>(PKT_MAX));
    return features;
  }
  // The chip was there before gdb: quitting gdb detaches.
  if (body == "qAttached" || body.substr(0, 10) == "qAttached:") return "1";
  if (body.substr(0, 8) == "qSymbol:") return "OK";
  if (body.substr(0, 6) == "qRcmd,") return monitor(body.substr(6), reset);
  if (body.substr(0, 6) == "qXfer:") return xfer(body);
  return "";
}

// "vCont;ACTION[:thread][;ACTION[:thread]]...": one thread, so the first
// action is the chip's. c, C sig, s, S sig, r start,end.
int resume_vcont(std::string_view args, std::string& reply) {
  reply = ERROR;
  if (!take_char(args, ';') || args.empty()) return GDB_REPLY;
  const size_t end = args.find_first_of(":;");
  std::string_view action = args.substr(0, end);
  const char a = action.front();
  action.remove_prefix(1);
  uint32_t v1, v2;
  switch (a) {
    case 'c':
    case 's':
      if (!action.empty()) return GDB_REPLY;
      break;
    case 'C':
    case 'S':
      if (!take_hex(action, v1) || !action.empty()) return GDB_REPLY;
      break;
    case 'r':
      if (!take_range(action, v1, v2, 0) || v1 >= MEMORY_END || v2 > MEMORY_END || v2 < v1) return GDB_REPLY;
      gdb_range_start = static_cast<uint16_t>(v1);
      gdb_range_end = static_cast<uint16_t>(v2 == MEMORY_END ? 0xFFFF : v2);
      reply.clear();
      return GDB_RANGE;
    default:
      return GDB_REPLY;
  }
  reply.clear();
  return a == 'c' || a == 'C' ? GDB_CONTINUE : GDB_STEP;
}

}  // namespace

std::string gdb_stop_reply(int sig, bool at_breakpoint) {
  std::string out = "T";
  put_byte(out, static_cast<uint8_t>(sig));
  if (watch_hit.kind != 0) {
    // The watchpoint of gdb's that the access hit: a write is a watch's or an
    // awatch's, a read an rwatch's or an awatch's.
    const char* kind = "awatch";
    for (const Watch& w : watches) {
      if (watch_hit.addr < w.addr || watch_hit.addr >= w.addr + w.len || (watch_bits(w.type) & watch_hit.kind) == 0)
        continue;
      kind = w.type == 2 ? "watch" : w.type == 3 ? "rwatch" : "awatch";
      if (w.type != 4) break;
    }
    char part[24];
    std::snprintf(part, sizeof part, "%s:%x;", kind, static_cast<unsigned>(watch_hit.addr));
    out += part;
    watch_hit = WatchHit{};
  } else if (at_breakpoint) {
    out += "swbreak:;";
  }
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
  if (!watches.empty() || watch_count != 0) {
    watches.clear();
    watch_rebuild();
  }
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
    case 'q': {
      bool reset = false;
      reply = query(body, reset);
      return reset ? GDB_RESET : GDB_REPLY;
    }
    case 'Q':
      if (body == "QStartNoAckMode") {
        reply = "OK";
        return GDB_NOACK;
      }
      return GDB_REPLY;
    case 'v':
      if (body == "vKill" || body.substr(0, 6) == "vKill;") {
        reply = "OK";
        return GDB_KILL;
      }
      if (body == "vCont?") {
        reply = "vCont;c;C;s;S;r";
        return GDB_REPLY;
      }
      if (body.substr(0, 5) == "vCont") return resume_vcont(body.substr(5), reply);
      if (body.substr(0, 12) == "vFlashErase:") reply = flash_erase(body.substr(12));
      else if (body.substr(0, 12) == "vFlashWrite:") reply = flash_write(body.substr(12));
      else if (body == "vFlashDone") reply = "OK";
      return GDB_REPLY;
    default:
      return GDB_REPLY;
  }
}
