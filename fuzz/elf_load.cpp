// elf_load_bytes on arbitrary bytes (libFuzzer's buffer is exactly the input,
// so a read past it is an ASan error), into buffers of exactly the capacity
// it is given. Every call prints one line; a failed one stores nothing; a
// smaller capacity behaves as the full one unless it reports the length.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/memcon.h"
#include "fuzz/fuzz_util.h"
#include "loader/elf.h"

namespace {

constexpr uint8_t FILL = 0xA5;
constexpr uint32_t CAPACITIES[] = {0x10000, 0x1100, 0};

struct Load {
  int result;
  long loaded;
  std::string out;
  std::unique_ptr<uint8_t[]> buf;
};

Load load(const uint8_t* data, size_t size, uint32_t capacity) {
  Load l{0, -1, "", std::make_unique<uint8_t[]>(capacity)};
  std::memset(l.buf.get(), FILL, capacity);
  memcon_reset(false);
  l.result = elf_load_bytes(data, size, l.buf.get(), capacity, &l.loaded);
  l.out = memcon_take_out();
  FUZZ_CHECK(memcon_take_err().empty());
  return l;
}

void check(const Load& l, size_t size, uint32_t capacity) {
  FUZZ_CHECK(l.result == 0 || l.result == 3 || l.result == 4);
  FUZZ_CHECK(!l.out.empty() && l.out.back() == '\n');
  FUZZ_CHECK(l.out.find('\n') == l.out.size() - 1);  // one line
  long changed = 0;
  for (uint32_t a = 0; a < capacity; ++a) changed += l.buf[a] != FILL;
  if (l.result != 0) {
    FUZZ_CHECK(changed == 0);
    FUZZ_CHECK(l.out.compare(0, 14, "Bad ELF file: ") == 0 || l.out == "ELF length exceeded!\n");
    return;
  }
  unsigned headers = 0;
  long bytes = -1;
  FUZZ_CHECK(std::sscanf(l.out.c_str(), "%u program headers parsed, %ld bytes loaded.", &headers, &bytes) == 2);
  FUZZ_CHECK(bytes == l.loaded);
  FUZZ_CHECK(changed <= bytes);
  // Segments may share file bytes, but each lies within the address space.
  FUZZ_CHECK(bytes <= static_cast<long>(headers) * 0x10000);
  FUZZ_CHECK(size >= 32 * static_cast<size_t>(headers));  // the headers lie in the file
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Load full = load(data, size, CAPACITIES[0]);
  check(full, size, CAPACITIES[0]);
  for (uint32_t capacity : CAPACITIES) {
    if (capacity == CAPACITIES[0]) continue;
    Load part = load(data, size, capacity);
    check(part, size, capacity);
    if (part.result == 3) continue;
    FUZZ_CHECK(part.result == full.result);
    FUZZ_CHECK(part.out == full.out);
    FUZZ_CHECK(std::memcmp(part.buf.get(), full.buf.get(), capacity) == 0);
    for (uint32_t a = capacity; a < CAPACITIES[0]; ++a) FUZZ_CHECK(full.buf[a] == FILL);
  }
  return 0;
}
