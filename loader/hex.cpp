#include "loader/hex.h"
#include "loader/image.h"

#include <sys/stat.h>

#include <cstdio>

#include "console/platform.h"

namespace {

constexpr uint8_t REC_DATA = 0x00;
constexpr uint8_t REC_EOF = 0x01;

// One piece of a line holds at most 255 characters, as fgets with 256 bytes.
constexpr int LINE_BUFFER = 256;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// fopen succeeds on a directory here, and the first read then fails, so a
// directory is refused as a file that cannot be opened. Binary mode: a
// Windows build would otherwise end the file at the first byte 0x1A; a CR
// before the line end lies after the checksum and is never read.
FILE* hex_open(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

}  // namespace

uint8_t hex_read_byte(const char** pos, uint8_t* checksum, bool* ok) {
  const char* p = *pos;
  // The second character is looked at only when the first is a digit, so the
  // text's terminating NUL is never passed.
  int hi = hex_digit(p[0]);
  int lo = hi < 0 ? -1 : hex_digit(p[1]);
  if (lo < 0) {
    if (ok != nullptr) *ok = false;
    return 0;
  }
  auto value = static_cast<uint8_t>(hi << 4 | lo);
  *pos = p + 2;
  *checksum = static_cast<uint8_t>(*checksum + value);
  if (ok != nullptr) *ok = true;
  return value;
}

int hex_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded_bytes) {
  if (path == nullptr) path = "";
  FILE* f = hex_open(path);
  if (f == nullptr) {
    out_printf("Can't open file %s!\n", path);
    return 1;
  }
  const int result = hex_load_stream(f, path, buffer, capacity, loaded_bytes);
  std::fclose(f);
  return result;
}

int hex_load_stream(FILE* f, const char* path, uint8_t* buffer, uint32_t capacity, long* loaded_bytes) {
  out_printf("Loading HEX: %s\n", path);

  char line[LINE_BUFFER];
  long line_no = 0;
  long loaded = 0;
  while (!std::feof(f)) {
    if (std::fgets(line, sizeof line, f) == nullptr) break;
    ++line_no;
    if (line[0] != ':') continue;

    // A failed read leaves the position where it is, so every later read of
    // the record fails too; one flag for the whole record is enough.
    uint8_t sum = 0;
    bool ok = true;
    bool got = false;
    const char* pos = line + 1;
    auto next = [&] {
      uint8_t b = hex_read_byte(&pos, &sum, &got);
      ok = ok && got;
      return b;
    };
    uint8_t count = next();
    uint8_t addr_hi = next();
    uint8_t addr_lo = next();
    uint8_t type = next();

    if (ok && type == REC_EOF) break;
    if (ok && type != REC_DATA) {
      out_printf("[%ld] unsupported IntelHEX record type: %02X\n", line_no, type);
      continue;
    }

    // Not truncated to 16 bits: data running past 0xFFFF meets the capacity test.
    uint32_t addr = static_cast<uint32_t>(addr_hi) << 8 | addr_lo;
    for (unsigned i = 0; ok && i < count; ++i) {
      uint8_t b = next();
      if (!ok) break;
      if (addr >= capacity) {
        out_printf("HEX length exceeded!\n");
        return 3;
      }
      if (image_written != nullptr) image_written[addr] = 1;
      buffer[addr++] = b;
      ++loaded;
    }
    if (ok) next();  // the checksum byte, which brings a sound record's sum to 0
    if (!ok || sum != 0) {
      out_printf("[%ld] checksum error!\n", line_no);
      return 2;
    }
  }

  out_printf("%ld lines parsed, %ld bytes loaded.\n", line_no, loaded);
  if (loaded_bytes != nullptr) *loaded_bytes = loaded;
  return 0;
}
