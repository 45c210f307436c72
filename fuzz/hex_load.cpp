// hex_load on arbitrary file contents, into buffers of exactly the capacity
// it is given (so a store past the capacity is an ASan error), with the full
// address space and with smaller capacities. A smaller capacity must behave
// as the full one until an address reaches it.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "console/memcon.h"
#include "fuzz/fuzz_util.h"
#include "loader/hex.h"

namespace {

constexpr uint8_t FILL = 0xA5;
constexpr uint32_t CAPACITIES[] = {0x10000, 0x130, 0};

struct Load {
  int result;
  std::string out;
  std::unique_ptr<uint8_t[]> buf;
};

Load load(const std::string& path, uint32_t capacity) {
  Load l{0, "", std::make_unique<uint8_t[]>(capacity)};
  std::memset(l.buf.get(), FILL, capacity);
  memcon_reset(false);
  l.result = hex_load(path.c_str(), l.buf.get(), capacity);
  l.out = memcon_take_out();
  FUZZ_CHECK(memcon_take_err().empty());
  return l;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string last_line(const std::string& out) {
  size_t end = out.size() - 1;  // out ends with '\n'
  size_t start = out.rfind('\n', end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

void check_messages(const Load& l, const std::string& path, size_t file_size, uint32_t capacity) {
  FUZZ_CHECK(l.result >= 0 && l.result <= 3);
  FUZZ_CHECK(l.result != 1);  // the file exists
  const std::string head = "Loading HEX: " + path + "\n";
  FUZZ_CHECK(l.out.compare(0, head.size(), head) == 0);
  FUZZ_CHECK(ends_with(l.out, "\n"));
  const std::string tail = last_line(l.out);
  if (l.result == 3) {
    FUZZ_CHECK(tail == "HEX length exceeded!\n");
  } else if (l.result == 2) {
    long line = -1;
    char rest[2] = {};
    FUZZ_CHECK(std::sscanf(tail.c_str(), "[%ld] checksum error!%1c", &line, rest) == 2);
    FUZZ_CHECK(line >= 1 && static_cast<size_t>(line) <= file_size);
  } else {
    long lines = -1, bytes = -1;
    FUZZ_CHECK(std::sscanf(tail.c_str(), "%ld lines parsed, %ld bytes loaded.", &lines, &bytes) == 2);
    FUZZ_CHECK(tail == std::to_string(lines) + " lines parsed, " + std::to_string(bytes) +
                           " bytes loaded.\n");
    FUZZ_CHECK(lines >= 0 && static_cast<size_t>(lines) <= file_size);
    // Every changed byte was stored by some record.
    long changed = 0;
    for (uint32_t a = 0; a < capacity; ++a) changed += l.buf[a] != FILL;
    FUZZ_CHECK(changed <= bytes);
    FUZZ_CHECK(bytes <= static_cast<long>(file_size / 2));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write_file("image.hex", data, size);
  Load full = load(path, CAPACITIES[0]);
  check_messages(full, path, size, CAPACITIES[0]);
  for (uint32_t capacity : CAPACITIES) {
    if (capacity == CAPACITIES[0]) continue;
    Load part = load(path, capacity);
    check_messages(part, path, size, capacity);
    if (part.result == 3) continue;
    // No address reached the smaller capacity: both loads did the same.
    FUZZ_CHECK(part.result == full.result);
    FUZZ_CHECK(part.out == full.out);
    FUZZ_CHECK(std::memcmp(part.buf.get(), full.buf.get(), capacity) == 0);
    for (uint32_t a = capacity; a < CAPACITIES[0]; ++a) FUZZ_CHECK(full.buf[a] == FILL);
  }
  return 0;
}
