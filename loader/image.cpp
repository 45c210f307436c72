#include "loader/image.h"

#include <cstdio>

#include "loader/elf.h"
#include "loader/hex.h"

int image_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded) {
  uint8_t head[4] = {};
  size_t n = 0;
  if (FILE* f = std::fopen(path, "rb")) {
    n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  // Whatever is not ELF, an unreadable path included, goes to the HEX loader,
  // which reports it as before.
  if (elf_signature(head, n)) return elf_load(path, buffer, capacity, loaded);
  return hex_load(path, buffer, capacity, loaded);
}
