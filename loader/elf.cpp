#include <cstring>

#include "loader/elf.h"
#include "loader/image.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "console/platform.h"

namespace {

constexpr size_t EHDR_SIZE = 52;
constexpr size_t PHDR_SIZE = 32;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t EV_CURRENT = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_MSP430 = 105;
constexpr uint32_t PT_LOAD = 1;
constexpr uint64_t ADDRESS_SPACE = 0x10000;
// Far beyond any image with debug information; keeps a mistaken path from
// filling the host's memory.
constexpr uint64_t MAX_FILE_SIZE = uint64_t{256} << 20;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Segment {
  uint64_t offset;
  uint64_t addr;
  uint64_t size;
};

int malformed(const char* what) {
  out_printf("Bad ELF file: %s!\n", what);
  return 4;
}

}  // namespace

bool elf_signature(const uint8_t* bytes, size_t size) {
  return size >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

int elf_load_bytes(const uint8_t* bytes, size_t size, uint8_t* buffer, uint32_t capacity, long* loaded) {
  if (size < EHDR_SIZE) {
    out_printf("Bad ELF file: %lu bytes, shorter than its %lu-byte header!\n",
               static_cast<unsigned long>(size), static_cast<unsigned long>(EHDR_SIZE));
    return 4;
  }
  if (!elf_signature(bytes, size)) return malformed("no ELF signature");
  if (bytes[4] != ELFCLASS32) {
    out_printf("Bad ELF file: class %u, not 32-bit (1)!\n", bytes[4]);
    return 4;
  }
  if (bytes[5] != ELFDATA2LSB) {
    out_printf("Bad ELF file: data encoding %u, not little-endian (1)!\n", bytes[5]);
    return 4;
  }
  if (bytes[6] != EV_CURRENT || le32(bytes + 20) != EV_CURRENT) {
    out_printf("Bad ELF file: version %u, not 1!\n", bytes[6] != EV_CURRENT ? bytes[6] : le32(bytes + 20));
    return 4;
  }
  const uint16_t type = le16(bytes + 16);
  if (type != ET_EXEC) {
    out_printf("Bad ELF file: type %u, not an executable (2)!\n", type);
    return 4;
  }
  const uint16_t machine = le16(bytes + 18);
  if (machine != EM_MSP430) {
    out_printf("Bad ELF file: machine %u, not MSP430 (%u)!\n", machine, EM_MSP430);
    return 4;
  }
  const uint64_t phoff = le32(bytes + 28);
  const uint16_t phentsize = le16(bytes + 42);
  const uint16_t phnum = le16(bytes + 44);
  if (phnum != 0 && phentsize != PHDR_SIZE) {
    out_printf("Bad ELF file: program header size %u, not %lu!\n", phentsize,
               static_cast<unsigned long>(PHDR_SIZE));
    return 4;
  }
  // 64-bit sums of 32-bit fields cannot overflow.
  if (phnum != 0 && phoff + uint64_t{phnum} * PHDR_SIZE > size) {
    out_printf("Bad ELF file: %u program headers at offset %llu run past the end of the file (%lu bytes)!\n",
               phnum, static_cast<unsigned long long>(phoff), static_cast<unsigned long>(size));
    return 4;
  }

  // Every header is checked before the first byte is stored.
  std::vector<Segment> segments;
  for (unsigned i = 0; i < phnum; ++i) {
    const uint8_t* ph = bytes + phoff + uint64_t{i} * PHDR_SIZE;
    if (le32(ph) != PT_LOAD) continue;
    const Segment s{le32(ph + 4), le32(ph + 12), le32(ph + 16)};
    if (s.size == 0) continue;
    if (s.offset + s.size > size) {
      out_printf("Bad ELF file: segment %u (0x%llX bytes at offset 0x%llX) runs past the end of the file!\n", i,
                 static_cast<unsigned long long>(s.size), static_cast<unsigned long long>(s.offset));
      return 4;
    }
    if (s.addr + s.size > ADDRESS_SPACE) {
      out_printf("Bad ELF file: segment %u at 0x%llX-0x%llX lies outside 0x0000-0xFFFF!\n", i,
                 static_cast<unsigned long long>(s.addr),
                 static_cast<unsigned long long>(s.addr + s.size - 1));
      return 4;
    }
    if (s.addr + s.size > capacity) {
      out_printf("ELF length exceeded!\n");
      return 3;
    }
    segments.push_back(s);
  }
  long stored = 0;
  for (const Segment& s : segments) {
    for (uint64_t k = 0; k < s.size; ++k) buffer[s.addr + k] = bytes[s.offset + k];
    if (image_written != nullptr) std::memset(image_written + s.addr, 1, s.size);
    stored += static_cast<long>(s.size);
  }
  out_printf("%u program headers parsed, %ld bytes loaded.\n", phnum, stored);
  if (loaded != nullptr) *loaded = stored;
  return 0;
}

int elf_load_stream(std::FILE* f, const char* path, uint8_t* buffer, uint32_t capacity, long* loaded) {
  out_printf("Loading ELF: %s\n", path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (bytes.size() + n > MAX_FILE_SIZE) {
      out_printf("Bad ELF file: larger than %llu MiB!\n", static_cast<unsigned long long>(MAX_FILE_SIZE >> 20));
      return 4;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(f) != 0) {
    out_printf("Can't read file %s!\n", path);
    return 1;
  }
  return elf_load_bytes(bytes.data(), bytes.size(), buffer, capacity, loaded);
}

int elf_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded) {
  FILE* f = std::fopen(path, "rb");
  struct stat st;
  if (f == nullptr || fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    if (f != nullptr) std::fclose(f);
    out_printf("Can't open file %s!\n", path);
    return 1;
  }
  const int result = elf_load_stream(f, path, buffer, capacity, loaded);
  std::fclose(f);
  return result;
}
