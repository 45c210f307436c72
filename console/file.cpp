// Host files on the C library's streams; the checks use stat and access,
// which POSIX and the Windows runtime both offer.
#include "console/file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/platform.h"

#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#define access _access
#ifndef W_OK
#define W_OK 2
#endif
#else
#include <unistd.h>
#endif

struct OutFile {
  std::FILE* f;
  std::string path;
  std::string what;
  bool failed;
};

namespace {

bool is_dir(const struct stat& st) { return (st.st_mode & S_IFMT) == S_IFDIR; }

// The folder part of path ("." when it has none).
std::string folder_of(const char* path) {
  const std::string p(path);
  size_t cut = p.find_last_of('/');
#ifdef _WIN32
  const size_t back = p.find_last_of("\\:");
  if (back != std::string::npos && (cut == std::string::npos || back > cut)) cut = back;
#endif
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return p.substr(0, cut);
}

}  // namespace

std::string file_shown(const char* text) {
  std::string s;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

int file_read_all(const char* path, const char* what, std::string* text) {
  // A directory first: fopen refuses it on Windows with a less clear reason.
  struct stat st;
  if (stat(path, &st) == 0 && is_dir(st)) {
    err_printf("Can't read the %s %s: it is a directory\n", what, file_shown(path).c_str());
    return 1;
  }
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    err_printf("Can't read the %s %s: %s\n", what, file_shown(path).c_str(), std::strerror(errno));
    return 1;
  }
  text->clear();
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    err_printf("Can't read the %s %s: read error\n", what, file_shown(path).c_str());
    return 1;
  }
  return 0;
}

int file_check_writable(const char* path, const char* what) {
  if (path == nullptr || *path == '\0') {
    err_printf("The %s needs a file name.\n", what);
    return 1;
  }
  struct stat st;
  if (stat(path, &st) == 0) {
    if (is_dir(st)) {
      err_printf("Can't write the %s %s: it is a directory\n", what, file_shown(path).c_str());
      return 1;
    }
    if (access(path, W_OK) != 0) {
      err_printf("Can't write the %s %s: %s\n", what, file_shown(path).c_str(), std::strerror(errno));
      return 1;
    }
    return 0;
  }
  const std::string folder = folder_of(path);
  if (stat(folder.c_str(), &st) != 0 || !is_dir(st)) {
    err_printf("Can't write the %s %s: its folder %s does not exist\n", what, file_shown(path).c_str(),
               file_shown(folder.c_str()).c_str());
    return 1;
  }
  if (access(folder.c_str(), W_OK) != 0) {
    err_printf("Can't write the %s %s: %s\n", what, file_shown(path).c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

bool file_same(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
#ifdef _WIN32
  // The Windows runtime has no inode numbers: the full paths decide.
  char fa[4096], fb[4096];
  if (_fullpath(fa, a, sizeof fa) == nullptr || _fullpath(fb, b, sizeof fb) == nullptr) return false;
  return _stricmp(fa, fb) == 0;
#else
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

OutFile* file_create(const char* path, const char* what) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    err_printf("Can't write the %s %s: %s\n", what, file_shown(path).c_str(), std::strerror(errno));
    return nullptr;
  }
  return new OutFile{f, file_shown(path), what, false};
}

int file_write(OutFile* f, const char* bytes, size_t n) {
  if (f->failed) return -1;
  if (n != 0 && std::fwrite(bytes, 1, n, f->f) != n) {
    f->failed = true;
    err_printf("Can't write the %s %s: %s\n", f->what.c_str(), f->path.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

void file_flush(OutFile* f) {
  if (f != nullptr) std::fflush(f->f);
}

int file_close(OutFile* f) {
  if (f == nullptr) return 0;
  const bool lost = std::fclose(f->f) != 0 && !f->failed;
  if (lost) err_printf("Can't write the %s %s: %s\n", f->what.c_str(), f->path.c_str(), std::strerror(errno));
  const bool failed = f->failed || lost;
  delete f;
  return failed ? -1 : 0;
}
