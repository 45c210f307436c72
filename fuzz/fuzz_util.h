// Helpers shared by the fuzz targets: a check that stops the run with a
// message, and private scratch files for inputs that the code under test
// reads from a path.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// The console of the code under test is the in-memory one, so a failed check
// writes straight to the process's standard error before it aborts.
[[noreturn]] inline void fuzz_fail(const char* what, const char* file, int line) {
  std::string msg = std::string(file) + ":" + std::to_string(line) + ": check failed: " + what + "\n";
  ssize_t ignored = ::write(2, msg.data(), msg.size());
  (void)ignored;
  std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz_fail(#cond, __FILE__, __LINE__))

// A directory of this process's own under TMPDIR, or else in memory
// (/dev/shm) where there is one, or /tmp; removed at exit.
inline const std::string& fuzz_scratch_dir() {
  static std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    struct stat st;
    if (base == nullptr || *base == '\0')
      base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/corvane-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fuzz_fail("mkdtemp", __FILE__, __LINE__);
    static std::string removal = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removal, ec);
    });
    return pattern;
  }();
  return dir;
}

// Replaces the content of a scratch file; returns its path.
inline std::string fuzz_write_file(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = fuzz_scratch_dir() + "/" + name;
  std::string tmp = path + ".new";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) fuzz_fail("open scratch file", __FILE__, __LINE__);
  if (size != 0 && std::fwrite(data, 1, size, f) != size) fuzz_fail("write scratch file", __FILE__, __LINE__);
  std::fclose(f);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) fuzz_fail("rename scratch file", __FILE__, __LINE__);
  return path;
}

inline std::string fuzz_write_file(const std::string& name, const std::string& text) {
  return fuzz_write_file(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A scratch file that stays open and is rewritten in place for each input:
// two system calls instead of a new file.
struct FuzzFile {
  std::string path;
  int fd;
};

inline FuzzFile fuzz_open_file(const std::string& name) {
  FuzzFile f{fuzz_scratch_dir() + "/" + name, -1};
  f.fd = ::open(f.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (f.fd < 0) fuzz_fail("open scratch file", __FILE__, __LINE__);
  return f;
}

inline void fuzz_rewrite(const FuzzFile& f, const uint8_t* data, size_t size) {
  if (size != 0 && ::pwrite(f.fd, data, size, 0) != static_cast<ssize_t>(size))
    fuzz_fail("write scratch file", __FILE__, __LINE__);
  if (::ftruncate(f.fd, static_cast<off_t>(size)) != 0) fuzz_fail("truncate scratch file", __FILE__, __LINE__);
}
