// The pins file's parser on arbitrary text, and the duration parser on its
// first word: either the changes come in time order with pins and values in
// range, or one message names the file and a line of it and nothing is kept.
// The same text parses the same way every time; a device with fewer ports
// accepts a subset of what six ports accept.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "fuzz/fuzz_util.h"
#include "host/duration.h"
#include "host/stimulus.h"

namespace {

struct Outcome {
  int result;
  std::vector<PinChange> changes;
  std::string err;
};

bool same(const PinChange& a, const PinChange& b) {
  return a.when == b.when && a.port == b.port && a.bit == b.bit && a.analog == b.analog && a.level == b.level &&
         a.millivolts == b.millivolts && a.line == b.line;
}

Outcome parse(const std::string& text, unsigned ports) {
  Outcome o;
  memcon_take_err();
  o.changes.push_back(PinChange{});  // a change from before: must survive a failure
  o.result = stim_parse("fuzz.pins", text, ports, o.changes);
  o.err = memcon_take_err();
  FUZZ_CHECK(!o.changes.empty() && o.changes[0].line == 0);
  o.changes.erase(o.changes.begin());
  return o;
}

void check(const Outcome& o, const std::string& text, unsigned ports) {
  FUZZ_CHECK(o.result == 0 || o.result == 1);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (o.result == 1) {
    FUZZ_CHECK(o.changes.empty());
    FUZZ_CHECK(o.err.rfind("fuzz.pins:", 0) == 0);
    FUZZ_CHECK(!o.err.empty() && o.err.back() == '\n' && o.err.find('\n') == o.err.size() - 1);
    const unsigned long line = std::strtoul(o.err.c_str() + 10, nullptr, 10);
    FUZZ_CHECK(line >= 1 && line <= lines);
    return;
  }
  FUZZ_CHECK(o.err.empty());
  for (size_t k = 0; k < o.changes.size(); ++k) {
    const PinChange& c = o.changes[k];
    FUZZ_CHECK(c.line >= 1 && c.line <= lines);
    FUZZ_CHECK(c.when <= DURATION_MAX);
    FUZZ_CHECK(c.port == STIM_RST_PORT ? c.bit == 0 : (c.port <= ports && c.bit <= 7));
    FUZZ_CHECK(c.millivolts <= STIM_MAX_MV);
    if (k > 0) FUZZ_CHECK(o.changes[k - 1].when <= c.when && o.changes[k - 1].line <= c.line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memcon_reset(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome six = parse(text, 6);
  check(six, text, 6);
  const Outcome again = parse(text, 6);
  FUZZ_CHECK(again.result == six.result && again.err == six.err && again.changes.size() == six.changes.size());
  for (size_t k = 0; k < six.changes.size(); ++k) FUZZ_CHECK(same(six.changes[k], again.changes[k]));
  const Outcome two = parse(text, 2);
  check(two, text, 2);
  if (two.result == 0) {
    FUZZ_CHECK(six.result == 0 && six.changes.size() == two.changes.size());
    for (size_t k = 0; k < two.changes.size(); ++k) FUZZ_CHECK(same(six.changes[k], two.changes[k]));
  }

  // The first word alone as a duration: a result in range, or a reason.
  size_t n = 0;
  while (n < size && data[n] != ' ' && data[n] != '\n') ++n;
  SimTime ps = 0;
  const char* why = nullptr;
  const int r = duration_parse(text.data(), n, &ps, &why);
  FUZZ_CHECK(r == 0 ? ps <= DURATION_MAX : (r == 1 && why != nullptr && *why != '\0'));
  return 0;
}
