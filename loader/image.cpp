#include "loader/image.h"

#include <sys/stat.h>

#include <cstdio>

#include "console/platform.h"
#include "loader/elf.h"
#include "loader/hex.h"

uint8_t* image_written = nullptr;

namespace {

// A pipe's bytes are copied to a scratch file so that the loader can read
// them from the start; no more than this many.
constexpr long MAX_PIPE_BYTES = 256L << 20;

int load_stream(std::FILE* f, bool elf, const char* path, uint8_t* buffer, uint32_t capacity, long* loaded) {
  return elf ? elf_load_stream(f, path, buffer, capacity, loaded)
             : hex_load_stream(f, path, buffer, capacity, loaded);
}

}  // namespace

int image_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded) {
  std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  struct stat st;
  if (f == nullptr || fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    if (f != nullptr) std::fclose(f);
    // The HEX loader reports the file that cannot be opened, as always.
    return hex_load(path, buffer, capacity, loaded);
  }
  // The file is opened once, so that a pipe (a shell's <(...)) works too.
  uint8_t head[4] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  const bool elf = elf_signature(head, n);
  int result;
  if (std::fseek(f, 0, SEEK_SET) == 0) {
    result = load_stream(f, elf, path, buffer, capacity, loaded);
  } else if (std::FILE* copy = std::tmpfile()) {
    long total = static_cast<long>(n);
    bool ok = std::fwrite(head, 1, n, copy) == n;
    char chunk[16384];
    for (size_t k; ok && (k = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
      total += static_cast<long>(k);
      ok = total <= MAX_PIPE_BYTES && std::fwrite(chunk, 1, k, copy) == k;
    }
    if (ok && std::ferror(f) == 0 && std::fseek(copy, 0, SEEK_SET) == 0) {
      result = load_stream(copy, elf, path, buffer, capacity, loaded);
    } else {
      out_printf("Can't read file %s!\n", path);
      result = 1;
    }
    std::fclose(copy);
  } else {
    out_printf("Can't read file %s!\n", path);
    result = 1;
  }
  std::fclose(f);
  return result;
}
