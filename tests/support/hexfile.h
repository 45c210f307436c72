// Test helpers: Intel HEX text from address/bytes pairs, temporary files, and
// reading a file whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct HexChunk {
  uint16_t addr;
  std::vector<uint8_t> bytes;
};

// Data records (16 bytes at most each) followed by the end-of-file record.
std::string hex_text(const std::vector<HexChunk>& chunks);
// Little-endian bytes of words.
std::vector<uint8_t> le_words(const std::vector<uint16_t>& words);
// Writes text to a new file in a per-process temporary directory; returns its path.
std::string temp_file(const std::string& name, const std::string& text);
std::string temp_dir();
// A file's bytes; empty when it cannot be read.
std::string file_text(const std::string& path);
