#include "tests/support/hexfile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

static std::string record(uint8_t type, uint16_t addr, const uint8_t* data, size_t n) {
  char buf[8];
  std::string line = ":";
  uint8_t sum = 0;
  auto put = [&](uint8_t b) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum = static_cast<uint8_t>(sum + b);
  };
  put(static_cast<uint8_t>(n));
  put(static_cast<uint8_t>(addr >> 8));
  put(static_cast<uint8_t>(addr));
  put(type);
  for (size_t i = 0; i < n; ++i) put(data[i]);
  std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(-sum));
  return line + buf + "\n";
}

std::string hex_text(const std::vector<HexChunk>& chunks) {
  std::string text;
  for (const HexChunk& c : chunks) {
    for (size_t off = 0; off < c.bytes.size(); off += 16) {
      size_t n = c.bytes.size() - off < 16 ? c.bytes.size() - off : 16;
      text += record(0, static_cast<uint16_t>(c.addr + off), c.bytes.data() + off, n);
    }
  }
  return text + ":00000001FF\n";
}

std::vector<uint8_t> le_words(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

static std::filesystem::path made_dir;

// The directory goes when the test program ends, with what the tests left in it.
static void remove_temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(made_dir, ec);
}

std::string temp_dir() {
  static std::string dir;
  if (dir.empty()) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::random_device seed;
    std::mt19937_64 rng(seed());
    // A fresh name that nobody made before us, readable by us alone.
    for (int tries = 0; tries < 100 && dir.empty(); ++tries) {
      char name[40];
      std::snprintf(name, sizeof name, "corvane-test-%016llx", static_cast<unsigned long long>(rng()));
      std::filesystem::path p = base / name;
      if (std::filesystem::create_directory(p, ec) && !ec) {
        std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);
        made_dir = p;
        dir = p.generic_string();
        std::atexit(remove_temp_dir);
      }
    }
    if (dir.empty()) dir = base.generic_string();
  }
  return dir;
}

std::string temp_file(const std::string& name, const std::string& text) {
  std::string path = temp_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
