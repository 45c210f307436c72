// hex_load on arbitrary file contents, into buffers of exactly the capacity
// it is given (so a store past the capacity is an ASan error), with the full
// address space and with smaller capacities. A smaller capacity must behave
// as the full one until an address reaches it.
//
// The input is read through the loader's stream entry point from memory, the
// same code that reads a file after opening it.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "fuzz/fuzz_util.h"
#include "loader/hex.h"

namespace {

constexpr uint8_t FILL = 0xA5;
constexpr uint32_t CAPACITIES[] = {0x10000, 0x130, 0};

// Buffers live for the whole run and go back to FILL after every input. A
// scan after each load lists the blocks that differ from FILL; only those are
// counted, compared and refilled.
constexpr uint32_t BLOCK = 256;
constexpr uint64_t FILL_WORD = 0x0101010101010101ull * FILL;

struct Buffer {
  uint32_t capacity;
  std::unique_ptr<uint8_t[]> bytes;
  std::vector<uint32_t> dirty;  // starts of blocks that differ from FILL
};

Buffer make_buffer(uint32_t capacity) {
  Buffer b{capacity, std::make_unique<uint8_t[]>(capacity), {}};
  std::memset(b.bytes.get(), FILL, capacity);
  return b;
}

Buffer buffers[] = {make_buffer(CAPACITIES[0]), make_buffer(CAPACITIES[1]), make_buffer(CAPACITIES[2])};

uint32_t block_end(const Buffer& b, uint32_t at) { return std::min(at + BLOCK, b.capacity); }

// The harness's own bookkeeping, kept out of the sanitizer checks so that the
// run's time goes to the loader.
__attribute__((no_sanitize("address"))) bool block_clean(const Buffer& b, uint32_t at) {
  const uint8_t* p = b.bytes.get();
  const uint32_t end = block_end(b, at);
  uint32_t a = at;
  for (; a + 8 <= end; a += 8) {
    uint64_t w;
    std::memcpy(&w, p + a, 8);
    if (w != FILL_WORD) return false;
  }
  for (; a < end; ++a)
    if (p[a] != FILL) return false;
  return true;
}

__attribute__((no_sanitize("address"))) void scan(Buffer& b) {
  b.dirty.clear();
  for (uint32_t at = 0; at < b.capacity; at += BLOCK)
    if (!block_clean(b, at)) b.dirty.push_back(at);
}

// Bytes that differ from FILL.
long changed_bytes(const Buffer& b) {
  long changed = 0;
  for (uint32_t at : b.dirty)
    for (uint32_t a = at; a < block_end(b, at); ++a) changed += b.bytes[a] != FILL;
  return changed;
}

void refill(Buffer& b) {
  for (uint32_t at : b.dirty) std::memset(b.bytes.get() + at, FILL, block_end(b, at) - at);
  b.dirty.clear();
}

struct Load {
  int result;
  std::string out;
  Buffer* buf;
};

const char* const PATH = "image.hex";

Load load(const uint8_t* data, size_t size, Buffer& buf) {
  Load l{0, "", &buf};
  memcon_reset(false);
  // fmemopen wants a buffer even for an empty file.
  static char empty[1];
  FILE* f = size != 0 ? fmemopen(const_cast<uint8_t*>(data), size, "r") : fmemopen(empty, 0, "r");
  FUZZ_CHECK(f != nullptr);
  l.result = hex_load_stream(f, PATH, buf.bytes.get(), buf.capacity);
  std::fclose(f);
  scan(buf);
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

void check_messages(const Load& l, size_t file_size) {
  FUZZ_CHECK(l.result >= 0 && l.result <= 3);
  FUZZ_CHECK(l.result != 1);  // the stream is open
  const std::string head = std::string("Loading HEX: ") + PATH + "\n";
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
    FUZZ_CHECK(changed_bytes(*l.buf) <= bytes);
    FUZZ_CHECK(bytes <= static_cast<long>(file_size / 2));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Buffer& whole = buffers[0];
  Load full = load(data, size, whole);
  check_messages(full, size);
  for (size_t i = 1; i < std::size(buffers); ++i) {
    Buffer& buf = buffers[i];
    Load part = load(data, size, buf);
    check_messages(part, size);
    if (part.result != 3) {
      // No address reached the smaller capacity: both loads did the same.
      FUZZ_CHECK(part.result == full.result);
      FUZZ_CHECK(part.out == full.out);
      FUZZ_CHECK(std::memcmp(buf.bytes.get(), whole.bytes.get(), buf.capacity) == 0);
      for (uint32_t at : whole.dirty)
        for (uint32_t a = std::max(at, buf.capacity); a < block_end(whole, at); ++a)
          FUZZ_CHECK(whole.bytes[a] == FILL);
    }
    refill(buf);
  }
  refill(whole);
  return 0;
}
