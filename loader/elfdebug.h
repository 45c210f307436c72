// The debugging side of an MSP430 ELF executable, for the cycle profile: its
// code symbols (functions, and the labels of assembly code) and its DWARF 4
// line table (.debug_line, as clang -gdwarf-4 writes it). Reads nothing
// outside the file's bytes; a table that cannot be read is left out with a
// message on standard error, the rest is kept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ElfFunction {
  uint16_t addr;
  uint32_t size;  // 0: up to the next symbol
  std::string name;
};

// From addr on (up to the next row), code of line in files[file]; file
// LINE_NONE ends a sequence.
struct LineRow {
  uint32_t addr;
  uint32_t file;
  uint32_t line;
};
constexpr uint32_t LINE_NONE = UINT32_MAX;

struct ElfDebug {
  std::vector<ElfFunction> functions;  // sorted by address
  std::vector<std::string> files;
  std::vector<LineRow> rows;           // sorted by address
};

// 0: read (the tables may be empty: no symbols, no line information); 1: the
// file cannot be read; 4: not an ELF file. Messages on standard error.
int elf_debug_read(const char* path, ElfDebug& out);
// The same on the file's bytes.
int elf_debug_parse(const uint8_t* bytes, size_t size, ElfDebug& out);
