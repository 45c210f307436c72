// ELF loader tests: a sound image built here, and one row per way in which a
// file can be malformed, each with its one message; a failed load stores
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "loader/elf.h"
#include "loader/image.h"
#include "tests/support/hexfile.h"

namespace {

constexpr uint8_t FILL = 0xA5;
constexpr uint32_t FULL = 0x10000;

void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  put16(v, at, x & 0xFFFF);
  put16(v, at + 2, x >> 16);
}

struct Seg {
  uint32_t type;
  uint32_t paddr;
  std::vector<uint8_t> data;
  uint32_t memsz_extra = 0;
};

// Header, program headers right after it, then the segments' bytes. The
// virtual address differs from the physical one, as for .data.
std::vector<uint8_t> elf_image(const std::vector<Seg>& segs) {
  const size_t phoff = 52;
  std::vector<uint8_t> v(phoff + 32 * segs.size(), 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
  std::memcpy(v.data(), ident, sizeof ident);
  put16(v, 16, 2);    // ET_EXEC
  put16(v, 18, 105);  // EM_MSP430
  put32(v, 20, 1);
  put32(v, 24, 0xC000);
  put32(v, 28, phoff);
  put16(v, 40, 52);
  put16(v, 42, 32);
  put16(v, 44, static_cast<uint32_t>(segs.size()));
  for (size_t i = 0; i < segs.size(); ++i) {
    const size_t ph = phoff + 32 * i;
    put32(v, ph, segs[i].type);
    put32(v, ph + 4, static_cast<uint32_t>(v.size()));
    put32(v, ph + 8, segs[i].paddr ^ 0x8000);
    put32(v, ph + 12, segs[i].paddr);
    put32(v, ph + 16, static_cast<uint32_t>(segs[i].data.size()));
    put32(v, ph + 20, static_cast<uint32_t>(segs[i].data.size() + segs[i].memsz_extra));
    v.insert(v.end(), segs[i].data.begin(), segs[i].data.end());
  }
  return v;
}

// Two loadable segments, a note between them, an empty (.bss-only) one.
std::vector<uint8_t> sound_image() {
  return elf_image({{1, 0xC000, {0x31, 0x40, 0x00, 0x0A}},
                    {4, 0x0000, {1, 2, 3}},
                    {1, 0x0200, {}, 64},
                    {1, 0xFFFE, {0x00, 0xC0}, 0}});
}

constexpr size_t PH0 = 52;  // first program header

struct ElfCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> spoil;
  int result;
  std::string message;
  uint32_t capacity = FULL;
};

void PrintTo(const ElfCase& c, std::ostream* os) { *os << c.name; }

class ElfLoad : public ::testing::TestWithParam<ElfCase> {};

TEST_P(ElfLoad, FailsWithItsMessageAndStoresNothing) {
  const ElfCase& c = GetParam();
  std::vector<uint8_t> file = sound_image();
  c.spoil(file);
  std::vector<uint8_t> mem(c.capacity, FILL);
  memcon_reset(false);
  EXPECT_EQ(elf_load_bytes(file.data(), file.size(), mem.data(), c.capacity), c.result);
  EXPECT_EQ(memcon_take_out(), c.message);
  EXPECT_EQ(memcon_take_err(), "");
  EXPECT_EQ(mem, std::vector<uint8_t>(c.capacity, FILL));
}

INSTANTIATE_TEST_SUITE_P(
    Elf, ElfLoad,
    ::testing::Values(
        ElfCase{"empty", [](auto& f) { f.clear(); }, 4,
                "Bad ELF file: 0 bytes, shorter than its 52-byte header!\n"},
        ElfCase{"truncated_header", [](auto& f) { f.resize(51); }, 4,
                "Bad ELF file: 51 bytes, shorter than its 52-byte header!\n"},
        ElfCase{"bad_magic", [](auto& f) { f[1] = 'e'; }, 4, "Bad ELF file: no ELF signature!\n"},
        ElfCase{"class64", [](auto& f) { f[4] = 2; }, 4, "Bad ELF file: class 2, not 32-bit (1)!\n"},
        ElfCase{"big_endian", [](auto& f) { f[5] = 2; }, 4,
                "Bad ELF file: data encoding 2, not little-endian (1)!\n"},
        ElfCase{"ident_version", [](auto& f) { f[6] = 0; }, 4, "Bad ELF file: version 0, not 1!\n"},
        ElfCase{"header_version", [](auto& f) { put32(f, 20, 7); }, 4, "Bad ELF file: version 7, not 1!\n"},
        ElfCase{"relocatable", [](auto& f) { put16(f, 16, 1); }, 4,
                "Bad ELF file: type 1, not an executable (2)!\n"},
        ElfCase{"other_machine", [](auto& f) { put16(f, 18, 40); }, 4,
                "Bad ELF file: machine 40, not MSP430 (105)!\n"},
        ElfCase{"phentsize", [](auto& f) { put16(f, 42, 56); }, 4,
                "Bad ELF file: program header size 56, not 32!\n"},
        ElfCase{"phoff_past_end", [](auto& f) { put32(f, 28, 0xFFFFFFF0); }, 4,
                "Bad ELF file: 4 program headers at offset 4294967280 run past the end of the file "
                "(189 bytes)!\n"},
        ElfCase{"phnum_past_end", [](auto& f) { put16(f, 44, 0xFFFF); }, 4,
                "Bad ELF file: 65535 program headers at offset 52 run past the end of the file "
                "(189 bytes)!\n"},
        ElfCase{"headers_cut", [](auto& f) { f.resize(PH0 + 32 * 3 + 31); }, 4,
                "Bad ELF file: 4 program headers at offset 52 run past the end of the file "
                "(179 bytes)!\n"},
        ElfCase{"segment_cut", [](auto& f) { f.pop_back(); }, 4,
                "Bad ELF file: segment 3 (0x2 bytes at offset 0xBB) runs past the end of the "
                "file!\n"},
        ElfCase{"offset_overflows",
                [](auto& f) { put32(f, PH0 + 4, 0xFFFFFFFF); }, 4,
                "Bad ELF file: segment 0 (0x4 bytes at offset 0xFFFFFFFF) runs past the end of "
                "the file!\n"},
        ElfCase{"size_overflows",
                [](auto& f) { put32(f, PH0 + 16, 0xFFFFFFFF); }, 4,
                "Bad ELF file: segment 0 (0xFFFFFFFF bytes at offset 0xB4) runs past the end of "
                "the file!\n"},
        ElfCase{"above_address_space", [](auto& f) { put32(f, PH0 + 32 * 3 + 12, 0xFFFF); }, 4,
                "Bad ELF file: segment 3 at 0xFFFF-0x10000 lies outside 0x0000-0xFFFF!\n"},
        ElfCase{"address_wraps", [](auto& f) { put32(f, PH0 + 12, 0xFFFFFFFE); }, 4,
                "Bad ELF file: segment 0 at 0xFFFFFFFE-0x100000001 lies outside 0x0000-0xFFFF!\n"},
        ElfCase{"past_capacity", [](auto&) {}, 3, "ELF length exceeded!\n", 0xC002}),
    [](const ::testing::TestParamInfo<ElfCase>& p) { return std::string(p.param.name); });

TEST(ElfLoadSound, StoresFileBytesAtPhysicalAddresses) {
  std::vector<uint8_t> file = sound_image();
  std::vector<uint8_t> mem(FULL, FILL);
  memcon_reset(false);
  long loaded = -1;
  ASSERT_EQ(elf_load_bytes(file.data(), file.size(), mem.data(), FULL, &loaded), 0);
  EXPECT_EQ(memcon_take_out(), "4 program headers parsed, 6 bytes loaded.\n");
  EXPECT_EQ(loaded, 6);
  std::vector<uint8_t> want(FULL, FILL);
  const uint8_t code[] = {0x31, 0x40, 0x00, 0x0A};
  std::memcpy(&want[0xC000], code, sizeof code);
  want[0xFFFE] = 0x00;
  want[0xFFFF] = 0xC0;
  EXPECT_EQ(mem, want);  // the note and the .bss-only segment store nothing
}

TEST(ElfLoadSound, NoProgramHeadersLoadsNothing) {
  std::vector<uint8_t> file = elf_image({});
  put32(file, 28, 0xFFFFFFFF);  // not looked at without headers
  std::vector<uint8_t> mem(16, FILL);
  memcon_reset(false);
  EXPECT_EQ(elf_load_bytes(file.data(), file.size(), mem.data(), 16), 0);
  EXPECT_EQ(memcon_take_out(), "0 program headers parsed, 0 bytes loaded.\n");
}

// Files: the signature picks the loader; the ELF one names the file first.
TEST(ImageLoad, SignatureChoosesTheLoader) {
  std::vector<uint8_t> elf = sound_image();
  const std::string elf_path = temp_file("image.elf", std::string(elf.begin(), elf.end()));
  const std::string hex_path = temp_file("image.hex", hex_text({{0x0200, {7, 8}}}));
  const std::string short_path = temp_file("short.bin", std::string("\x7F" "EL", 3));
  std::vector<uint8_t> mem(FULL, FILL);
  memcon_reset(false);
  long loaded = -1;
  EXPECT_EQ(image_load(elf_path.c_str(), mem.data(), FULL, &loaded), 0);
  EXPECT_EQ(memcon_take_out(),
            "Loading ELF: " + elf_path + "\n4 program headers parsed, 6 bytes loaded.\n");
  EXPECT_EQ(loaded, 6);
  EXPECT_EQ(image_load(hex_path.c_str(), mem.data(), FULL, &loaded), 0);
  EXPECT_EQ(memcon_take_out(), "Loading HEX: " + hex_path + "\n2 lines parsed, 2 bytes loaded.\n");
  EXPECT_EQ(loaded, 2);
  EXPECT_EQ(mem[0x0200], 7);
  // Three bytes of the signature are no ELF file: the HEX loader finds no record.
  EXPECT_EQ(image_load(short_path.c_str(), mem.data(), FULL, &loaded), 0);
  EXPECT_EQ(memcon_take_out(), "Loading HEX: " + short_path + "\n1 lines parsed, 0 bytes loaded.\n");
  EXPECT_EQ(loaded, 0);
}

TEST(ImageLoad, MissingFileAndDirectory) {
  std::vector<uint8_t> mem(FULL, FILL);
  memcon_reset(false);
  const std::string missing = temp_dir() + "/absent.elf";
  EXPECT_EQ(image_load(missing.c_str(), mem.data(), FULL), 1);
  EXPECT_EQ(memcon_take_out(), "Can't open file " + missing + "!\n");
  EXPECT_EQ(elf_load(temp_dir().c_str(), mem.data(), FULL), 1);
  EXPECT_EQ(memcon_take_out(), "Can't open file " + temp_dir() + "!\n");
}

}  // namespace
