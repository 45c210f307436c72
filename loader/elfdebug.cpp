// Symbols and the DWARF 4 line program of an ELF file. Every offset and
// length is checked against the bytes before it is used.
#include "loader/elfdebug.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/platform.h"
#include "loader/elf.h"

namespace {

constexpr size_t EHDR_SIZE = 52;
constexpr size_t SHDR_SIZE = 40;
constexpr size_t SYM_SIZE = 16;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHF_EXECINSTR = 4;
constexpr uint8_t STT_NOTYPE = 0;
constexpr uint8_t STT_FUNC = 2;
constexpr uint64_t MAX_FILE_SIZE = uint64_t{256} << 20;

// DWARF line program opcodes.
enum : uint8_t {
  DW_LNS_copy = 1,
  DW_LNS_advance_pc,
  DW_LNS_advance_line,
  DW_LNS_set_file,
  DW_LNS_set_column,
  DW_LNS_negate_stmt,
  DW_LNS_set_basic_block,
  DW_LNS_const_add_pc,
  DW_LNS_fixed_advance_pc,
};
enum : uint8_t { DW_LNE_end_sequence = 1, DW_LNE_set_address = 2, DW_LNE_define_file = 3 };

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct Section {
  uint32_t name, type, flags, offset, size, link;
};

// A cursor over [p, end) that fails instead of reading past end.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  bool has(size_t n) {
    if (static_cast<size_t>(end - p) < n) ok = false;
    return ok;
  }
  uint8_t u8() { return has(1) ? *p++ : 0; }
  uint16_t u16() {
    if (!has(2)) return 0;
    const uint16_t v = le16(p);
    p += 2;
    return v;
  }
  uint32_t u32() {
    if (!has(4)) return 0;
    const uint32_t v = le32(p);
    p += 4;
    return v;
  }
  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t b = u8();
      if (!ok) return 0;
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
  }
  int64_t sleb() {
    int64_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
      b = u8();
      if (!ok) return 0;
      if (shift < 64) v |= static_cast<int64_t>(b & 0x7F) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= -(int64_t{1} << shift);
    return v;
  }
  std::string str() {
    const uint8_t* z = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (z == nullptr) {
      ok = false;
      return "";
    }
    std::string s(reinterpret_cast<const char*>(p), static_cast<size_t>(z - p));
    p = z + 1;
    return s;
  }
  void skip(uint64_t n) {
    if (has(n)) p += n;
  }
};

std::string section_name(const uint8_t* bytes, size_t size, const Section& strtab, uint32_t name) {
  if (name >= strtab.size || uint64_t{strtab.offset} + strtab.size > size) return "";
  const char* s = reinterpret_cast<const char*>(bytes + strtab.offset + name);
  return std::string(s, strnlen(s, strtab.size - name));
}

void read_symbols(const uint8_t* bytes, size_t size, const std::vector<Section>& sections, ElfDebug& out) {
  for (const Section& s : sections) {
    if (s.type != SHT_SYMTAB || s.link >= sections.size()) continue;
    const Section& names = sections[s.link];
    if (uint64_t{s.offset} + s.size > size || uint64_t{names.offset} + names.size > size) continue;
    for (uint64_t at = s.offset; at + SYM_SIZE <= uint64_t{s.offset} + s.size; at += SYM_SIZE) {
      const uint8_t* sym = bytes + at;
      const uint32_t name = le32(sym), value = le32(sym + 4), length = le32(sym + 8);
      const uint8_t type = sym[12] & 0x0F;
      const uint16_t shndx = le16(sym + 14);
      if (name == 0 || name >= names.size || value > 0xFFFF || (type != STT_FUNC && type != STT_NOTYPE)) continue;
      if (shndx == 0 || shndx >= sections.size() || (sections[shndx].flags & SHF_EXECINSTR) == 0) continue;
      const char* text = reinterpret_cast<const char*>(bytes + names.offset + name);
      std::string n(text, strnlen(text, names.size - name));
      // Local labels of the assembler are no functions.
      if (n.empty() || n[0] == '$' || n.compare(0, 2, ".L") == 0) continue;
      out.functions.push_back({static_cast<uint16_t>(value), length, n});
    }
  }
  // One name per address: a function before a label.
  std::stable_sort(out.functions.begin(), out.functions.end(),
                   [](const ElfFunction& a, const ElfFunction& b) { return a.addr < b.addr || (a.addr == b.addr && a.size > b.size); });
  out.functions.erase(std::unique(out.functions.begin(), out.functions.end(),
                                  [](const ElfFunction& a, const ElfFunction& b) { return a.addr == b.addr; }),
                      out.functions.end());
}

// One unit of .debug_line; false when it is malformed.
bool read_line_unit(Reader& r, ElfDebug& out) {
  const uint32_t length = r.u32();
  if (!r.ok || length == 0xFFFFFFFF || !r.has(length)) return false;  // no 64-bit DWARF here
  Reader unit{r.p, r.p + length};
  r.p += length;
  const uint16_t version = unit.u16();
  if (version < 2 || version > 4) return false;
  const uint32_t header_length = unit.u32();
  if (!unit.has(header_length)) return false;
  const uint8_t* program = unit.p + header_length;
  const uint8_t min_inst = unit.u8();
  if (version >= 4) unit.u8();  // maximum operations per instruction
  const bool default_stmt = unit.u8() != 0;
  const int8_t line_base = static_cast<int8_t>(unit.u8());
  const uint8_t line_range = unit.u8();
  const uint8_t opcode_base = unit.u8();
  if (!unit.ok || line_range == 0 || opcode_base == 0) return false;
  std::vector<uint8_t> lengths(opcode_base, 0);
  for (unsigned k = 1; k < opcode_base; ++k) lengths[k] = unit.u8();
  std::vector<std::string> dirs = {""};
  for (std::string d = unit.str(); unit.ok && !d.empty(); d = unit.str()) dirs.push_back(d);
  std::vector<uint32_t> files = {LINE_NONE};  // DWARF 4 counts files from 1
  auto add_file = [&](const std::string& name, uint64_t dir) {
    std::string path = name;
    if (!name.empty() && name[0] != '/' && dir < dirs.size() && !dirs[dir].empty()) path = dirs[dir] + "/" + name;
    auto it = std::find(out.files.begin(), out.files.end(), path);
    if (it == out.files.end()) it = out.files.insert(out.files.end(), path);
    files.push_back(static_cast<uint32_t>(it - out.files.begin()));
  };
  for (std::string f = unit.str(); unit.ok && !f.empty(); f = unit.str()) {
    const uint64_t dir = unit.uleb();
    unit.uleb();
    unit.uleb();
    add_file(f, dir);
  }
  if (!unit.ok || program > unit.end) return false;
  unit.p = program;

  uint64_t address = 0, file = 1;
  int64_t line = 1;
  auto row = [&](bool end) {
    const uint32_t f = end || file >= files.size() ? LINE_NONE : files[file];
    if (address <= 0xFFFF && line > 0) out.rows.push_back({static_cast<uint32_t>(address), f, static_cast<uint32_t>(line)});
  };
  (void)default_stmt;
  while (unit.ok && unit.p < unit.end) {
    const uint8_t op = unit.u8();
    if (op >= opcode_base) {
      const unsigned adjusted = op - opcode_base;
      address += static_cast<uint64_t>(adjusted / line_range) * min_inst;
      line += line_base + static_cast<int>(adjusted % line_range);
      row(false);
      continue;
    }
    switch (op) {
      case 0: {
        const uint64_t len = unit.uleb();
        if (len == 0 || !unit.has(len)) return false;
        const uint8_t* next = unit.p + len;
        const uint8_t sub = unit.u8();
        if (sub == DW_LNE_end_sequence) {
          row(true);
          address = 0, file = 1, line = 1;
        } else if (sub == DW_LNE_set_address) {
          address = 0;
          for (uint64_t k = 0; k + 1 < len && k < 8; ++k) address |= static_cast<uint64_t>(unit.u8()) << (8 * k);
        } else if (sub == DW_LNE_define_file) {
          const std::string f = unit.str();
          const uint64_t dir = unit.uleb();
          add_file(f, dir);
        }
        unit.p = next;
        break;
      }
      case DW_LNS_copy: row(false); break;
      case DW_LNS_advance_pc: address += unit.uleb() * min_inst; break;
      case DW_LNS_advance_line: line += unit.sleb(); break;
      case DW_LNS_set_file: file = unit.uleb(); break;
      case DW_LNS_const_add_pc: address += static_cast<uint64_t>((255 - opcode_base) / line_range) * min_inst; break;
      case DW_LNS_fixed_advance_pc: address += unit.u16(); break;
      default:
        // Operands of the other standard opcodes are skipped by count.
        for (unsigned k = 0; k < lengths[op]; ++k) unit.uleb();
        break;
    }
  }
  return unit.ok;
}

}  // namespace

int elf_debug_parse(const uint8_t* bytes, size_t size, ElfDebug& out) {
  out = ElfDebug{};
  if (size < EHDR_SIZE || !elf_signature(bytes, size) || bytes[4] != 1 || bytes[5] != 1) {
    err_printf("Not an ELF file: the profile names code by its addresses\n");
    return 4;
  }
  const uint32_t shoff = le32(bytes + 32);
  const uint16_t shentsize = le16(bytes + 46), shnum = le16(bytes + 48), shstrndx = le16(bytes + 50);
  if (shnum == 0) return 0;
  if (shentsize != SHDR_SIZE || uint64_t{shoff} + uint64_t{shnum} * SHDR_SIZE > size || shstrndx >= shnum) {
    err_printf("Bad ELF section headers: the profile names code by its addresses\n");
    return 0;
  }
  std::vector<Section> sections;
  for (unsigned i = 0; i < shnum; ++i) {
    const uint8_t* sh = bytes + shoff + i * SHDR_SIZE;
    sections.push_back({le32(sh), le32(sh + 4), le32(sh + 8), le32(sh + 16), le32(sh + 20), le32(sh + 24)});
  }
  read_symbols(bytes, size, sections, out);
  for (const Section& s : sections) {
    if (section_name(bytes, size, sections[shstrndx], s.name) != ".debug_line") continue;
    if (uint64_t{s.offset} + s.size > size) break;
    Reader r{bytes + s.offset, bytes + s.offset + s.size};
    while (r.ok && r.p < r.end) {
      if (!read_line_unit(r, out)) {
        err_printf("Unreadable line table in the ELF file: the profile has lines only as far as it went\n");
        break;
      }
    }
  }
  // The end of one sequence before the start of the next at the same address.
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const LineRow& a, const LineRow& b) {
    const bool a_start = a.file != LINE_NONE, b_start = b.file != LINE_NONE;
    return a.addr < b.addr || (a.addr == b.addr && !a_start && b_start);
  });
  return 0;
}

int elf_debug_read(const char* path, ElfDebug& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    err_printf("Can't open file %s!\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= MAX_FILE_SIZE) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    err_printf("Can't read file %s!\n", path);
    return 1;
  }
  return elf_debug_parse(bytes.data(), bytes.size(), out);
}
