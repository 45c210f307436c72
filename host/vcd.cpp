#include "host/vcd.h"

#include <cstdio>
#include <string>

#include "console/file.h"

namespace {

OutFile* out = nullptr;
std::string buf;
unsigned port_count = 0;
uint8_t last_levels[VCD_MAX_PORTS];
uint64_t last_ns = 0;

// Flushes to the file in large writes; a long run stays cheap.
constexpr size_t FLUSH_AT = 1 << 16;

// Short identifier codes, one letter per pin: a-z, then A-V.
char id_of(unsigned port, unsigned bit) {
  const unsigned k = (port - 1) * 8 + bit;
  return static_cast<char>(k < 26 ? 'a' + k : 'A' + (k - 26));
}

void put_time(uint64_t ns) {
  char line[32];
  const int n = std::snprintf(line, sizeof line, "#%llu\n", static_cast<unsigned long long>(ns));
  buf.append(line, static_cast<size_t>(n));
}

void flush_if_full() {
  if (buf.size() < FLUSH_AT) return;
  file_write(out, buf.data(), buf.size());
  buf.clear();
}

}  // namespace

int vcd_open(const char* path) {
  out = file_create(path, "VCD file");
  buf.clear();
  return out != nullptr ? 0 : 1;
}

bool vcd_active() { return out != nullptr; }

void vcd_begin(const char* scope, unsigned ports, const uint8_t levels[], SimTime when) {
  if (out == nullptr) return;
  port_count = ports < VCD_MAX_PORTS ? ports : VCD_MAX_PORTS;
  buf += "$version Corvane $end\n$timescale 1ns $end\n";
  buf += std::string("$scope module ") + scope + " $end\n";
  for (unsigned p = 1; p <= port_count; ++p) {
    for (unsigned b = 0; b < 8; ++b) {
      char line[48];
      const int n = std::snprintf(line, sizeof line, "$var wire 1 %c P%u.%u $end\n", id_of(p, b), p, b);
      buf.append(line, static_cast<size_t>(n));
    }
  }
  buf += "$upscope $end\n$enddefinitions $end\n";
  last_ns = when / 1000;
  put_time(last_ns);
  buf += "$dumpvars\n";
  for (unsigned p = 1; p <= port_count; ++p) {
    last_levels[p - 1] = levels[p - 1];
    for (unsigned b = 0; b < 8; ++b) {
      buf += (levels[p - 1] >> b) & 1 ? '1' : '0';
      buf += id_of(p, b);
      buf += '\n';
    }
  }
  buf += "$end\n";
  flush_if_full();
}

void vcd_change(unsigned port, unsigned bit, bool level, SimTime when) {
  if (out == nullptr || port < 1 || port > port_count || bit > 7) return;
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  if (((last_levels[port - 1] & mask) != 0) == level) return;
  last_levels[port - 1] = static_cast<uint8_t>(last_levels[port - 1] ^ mask);
  const uint64_t ns = when / 1000;
  if (ns > last_ns) {
    last_ns = ns;
    put_time(ns);
  }
  buf += level ? '1' : '0';
  buf += id_of(port, bit);
  buf += '\n';
  flush_if_full();
}

int vcd_finish(SimTime when) {
  if (out == nullptr) return 0;
  const uint64_t ns = when / 1000;
  if (ns > last_ns) put_time(ns);
  file_write(out, buf.data(), buf.size());
  buf.clear();
  const int r = file_close(out);
  out = nullptr;
  return r;
}
