#include "host/stimulus.h"

#include <cstdio>
#include <cstring>

#include "console/file.h"
#include "console/platform.h"
#include "host/duration.h"

std::vector<PinChange> stim_changes;
size_t stim_next = 0;

namespace {

constexpr uint32_t AVCC_HALF_MV = 1500;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line without its comment: start and length of each.
struct Word {
  const char* text;
  size_t len;
};

// A printable rendering of at most 40 characters, for messages about words
// that may hold any byte.
std::string shown(const Word& w) {
  std::string s(1, '"');
  for (size_t k = 0; k < w.len && k < 40; ++k) {
    const unsigned char c = static_cast<unsigned char>(w.text[k]);
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  if (w.len > 40) s += "...";
  s += '"';
  return s;
}

// "P1.4" (port 1-ports, bit 0-7) or "RST" / "NMI".
bool parse_pin(const Word& w, unsigned ports, uint8_t* port, uint8_t* bit) {
  if ((w.len == 3 && std::memcmp(w.text, "RST", 3) == 0) || (w.len == 3 && std::memcmp(w.text, "NMI", 3) == 0)) {
    *port = STIM_RST_PORT;
    *bit = 0;
    return true;
  }
  if (w.len != 4 || (w.text[0] != 'P' && w.text[0] != 'p') || w.text[2] != '.') return false;
  const char p = w.text[1], b = w.text[3];
  if (p < '1' || p > '0' + static_cast<char>(ports) || b < '0' || b > '7') return false;
  *port = static_cast<uint8_t>(p - '0');
  *bit = static_cast<uint8_t>(b - '0');
  return true;
}

// "0", "1", or a voltage "1.25V" / "800mV" (case of the unit free).
bool parse_value(const Word& w, PinChange* c) {
  if (w.len == 1 && (w.text[0] == '0' || w.text[0] == '1')) {
    c->analog = false;
    c->level = w.text[0] == '1';
    c->millivolts = c->level ? 2 * AVCC_HALF_MV : 0;
    return true;
  }
  size_t i = 0;
  uint64_t whole = 0;
  size_t digits = 0;
  for (; i < w.len && w.text[i] >= '0' && w.text[i] <= '9'; ++i, ++digits) {
    if (whole < 1000000) whole = whole * 10 + static_cast<uint64_t>(w.text[i] - '0');
  }
  size_t frac_start = i, frac_len = 0;
  if (i < w.len && w.text[i] == '.') {
    frac_start = ++i;
    for (; i < w.len && w.text[i] >= '0' && w.text[i] <= '9'; ++i) ++frac_len;
  }
  if (digits + frac_len == 0) return false;
  const size_t unit_len = w.len - i;
  const char* unit = w.text + i;
  unsigned places;  // decimal places that are whole millivolts
  uint64_t scale;
  if (unit_len == 1 && (unit[0] == 'V' || unit[0] == 'v')) {
    places = 3;
    scale = 1000;
  } else if (unit_len == 2 && (unit[0] == 'm' || unit[0] == 'M') && (unit[1] == 'V' || unit[1] == 'v')) {
    places = 0;
    scale = 1;
  } else {
    return false;
  }
  uint64_t frac = 0;
  for (unsigned k = 0; k < places; ++k) {
    frac = frac * 10 + (k < frac_len ? static_cast<uint64_t>(w.text[frac_start + k] - '0') : 0);
  }
  if (frac_len > places && w.text[frac_start + places] >= '5') ++frac;
  const uint64_t mv = whole * scale + frac;
  if (mv > STIM_MAX_MV) return false;
  c->analog = true;
  c->millivolts = static_cast<uint32_t>(mv);
  c->level = mv >= AVCC_HALF_MV;
  return true;
}

// "name:LINE: " and the reason, as one line on standard error.
int line_error(const char* name, uint32_t line, const std::string& reason) {
  err_printf("%s:%u: %s\n", name, static_cast<unsigned>(line), reason.c_str());
  return 1;
}

}  // namespace

int stim_parse(const char* name, const std::string& text, unsigned ports, std::vector<PinChange>& out) {
  if (ports > 9) ports = 9;
  char range[32];
  std::snprintf(range, sizeof range, "P1.0 to P%u.7, or RST", ports);
  const std::string pin_range = ports == 0 ? std::string("RST") : std::string(range);
  SimTime last = 0;
  uint32_t last_line = 0;
  const size_t first_out = out.size();
  uint32_t line = 0;
  for (size_t at = 0; at < text.size();) {
    ++line;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    const size_t hash = text.find('#', at);
    if (hash != std::string::npos && hash < stop) stop = hash;
    std::vector<Word> words;
    for (size_t k = at; k < stop;) {
      while (k < stop && is_space(text[k])) ++k;
      const size_t start = k;
      while (k < stop && !is_space(text[k])) ++k;
      if (k > start) words.push_back(Word{text.data() + start, k - start});
    }
    at = end + 1;
    if (words.empty()) continue;
    if (words.size() < 2) {
      out.resize(first_out);
      return line_error(name, line, "expected TIME PIN=VALUE, such as 10ms P1.4=1");
    }
    SimTime when = 0;
    const char* why = nullptr;
    if (duration_parse(words[0].text, words[0].len, &when, &why) != 0) {
      out.resize(first_out);
      return line_error(name, line, "the time " + shown(words[0]) + " " + why);
    }
    if (when < last) {
      out.resize(first_out);
      return line_error(name, line, "the time " + shown(words[0]) + " is earlier than that of line " +
                                        std::to_string(last_line) + " (times never go back)");
    }
    last = when;
    last_line = line;
    for (size_t k = 1; k < words.size(); ++k) {
      const Word& w = words[k];
      const char* eq = static_cast<const char*>(std::memchr(w.text, '=', w.len));
      if (eq == nullptr) {
        out.resize(first_out);
        return line_error(name, line, "expected PIN=VALUE instead of " + shown(w));
      }
      const Word pin{w.text, static_cast<size_t>(eq - w.text)};
      const Word value{eq + 1, w.len - pin.len - 1};
      PinChange c{};
      c.when = when;
      c.line = line;
      if (!parse_pin(pin, ports, &c.port, &c.bit)) {
        out.resize(first_out);
        return line_error(name, line, "unknown pin " + shown(pin) + " (" + pin_range + ")");
      }
      if (!parse_value(value, &c)) {
        out.resize(first_out);
        return line_error(name, line, "bad value " + shown(value) + " for " + std::string(pin.text, pin.len) +
                                          " (0, 1, or a voltage from 0V to 3.6V such as 1.25V or 800mV)");
      }
      out.push_back(c);
    }
  }
  return 0;
}

int stim_load(const char* path, unsigned ports) {
  std::string text;
  if (file_read_all(path, "pins file", &text) != 0) return 1;
  stim_changes.clear();
  stim_next = 0;
  return stim_parse(file_shown(path).c_str(), text, ports, stim_changes);
}

SimTime stim_applying_at = 0;

SimTime stim_apply_due(SimTime now, const PinSink& sink) {
  for (; stim_next < stim_changes.size() && stim_changes[stim_next].when <= now; ++stim_next) {
    const PinChange& c = stim_changes[stim_next];
    stim_applying_at = c.when;
    if (c.port == STIM_RST_PORT) {
      if (sink.rst != nullptr) sink.rst(c.level);
    } else if (c.analog) {
      sink.drive_millivolts(c.port, c.bit, c.millivolts);
    } else {
      sink.drive(c.port, c.bit, c.level);
    }
  }
  return stim_next < stim_changes.size() ? stim_changes[stim_next].when : SIM_NEVER;
}
