// The debugging side of an ELF file: the code symbols of the project's own
// firmware as llvm-nm lists them (NAME.sym), its DWARF 4 line rows, and
// malformed files that must give no crash and no read outside their bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/memcon.h"
#include "loader/elfdebug.h"

namespace {

const std::string kDir = CORVANE_FIRMWARE_DIR;

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The code symbols (t/T) of an llvm-nm list.
std::map<std::string, uint16_t> code_symbols(const std::string& sym) {
  std::map<std::string, uint16_t> out;
  std::ifstream in(sym);
  std::string addr, type, name;
  while (in >> addr >> type >> name)
    if (type == "T" || type == "t") out[name] = static_cast<uint16_t>(std::stoul(addr, nullptr, 16));
  return out;
}

TEST(ElfDebug, FunctionsAreTheCodeSymbols) {
  memcon_reset(false);
  ElfDebug d;
  ASSERT_EQ(elf_debug_read((kDir + "/gdb_target.elf").c_str(), d), 0) << memcon_take_err();
  const std::map<std::string, uint16_t> want = code_symbols(kDir + "/gdb_target.sym");
  ASSERT_FALSE(want.empty());
  std::map<std::string, uint16_t> got;
  for (const ElfFunction& f : d.functions) got[f.name] = f.addr;
  EXPECT_EQ(got, want);
  for (size_t k = 1; k < d.functions.size(); ++k) EXPECT_LT(d.functions[k - 1].addr, d.functions[k].addr);
}

TEST(ElfDebug, LinesOfTheCSource) {
  memcon_reset(false);
  ElfDebug d;
  ASSERT_EQ(elf_debug_read((kDir + "/gdb_target.elf").c_str(), d), 0);
  const std::map<std::string, uint16_t> syms = code_symbols(kDir + "/gdb_target.sym");
  // scale's first row: its line, in gdb_target.c.
  const LineRow* at_scale = nullptr;
  for (const LineRow& r : d.rows)
    if (r.addr == syms.at("scale") && r.file != LINE_NONE) at_scale = &r;
  ASSERT_NE(at_scale, nullptr);
  EXPECT_EQ(at_scale->line, 11u);
  EXPECT_NE(d.files[at_scale->file].find("firmware/gdb/gdb_target.c"), std::string::npos) << d.files[at_scale->file];
  bool ends = false;
  for (const LineRow& r : d.rows) ends |= r.file == LINE_NONE;
  EXPECT_TRUE(ends);
  for (size_t k = 1; k < d.rows.size(); ++k) EXPECT_LE(d.rows[k - 1].addr, d.rows[k].addr);
}

// Every prefix and a few damaged copies of a real file parse without harm.
TEST(ElfDebug, TruncatedAndDamagedFiles) {
  const std::vector<uint8_t> good = bytes_of(kDir + "/gdb_target.elf");
  ASSERT_GT(good.size(), 1000u);
  for (size_t n = 0; n < good.size(); n += n < 64 ? 1 : 97) {
    memcon_reset(false);
    ElfDebug d;
    const std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(n));
    const int r = elf_debug_parse(part.data(), part.size(), d);
    EXPECT_TRUE(r == 0 || r == 4) << n;
  }
  for (size_t at = 0; at < good.size(); at += 53) {
    memcon_reset(false);
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0xFF;
    ElfDebug d;
    elf_debug_parse(bad.data(), bad.size(), d);
    for (const LineRow& r : d.rows) EXPECT_TRUE(r.file == LINE_NONE || r.file < d.files.size());
  }
  memcon_reset(false);
  ElfDebug d;
  EXPECT_EQ(elf_debug_parse(reinterpret_cast<const uint8_t*>(":10000000"), 9, d), 4);
  EXPECT_NE(memcon_take_err().find("Not an ELF file"), std::string::npos);
  EXPECT_EQ(elf_debug_read("/nonexistent.elf", d), 1);
}

}  // namespace
