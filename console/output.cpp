// printf-style wrappers over con_write_out / con_write_err, shared by both
// backends.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/platform.h"

namespace {

void write_formatted(void (*write)(const char*, size_t), const char* fmt, va_list ap) {
  char small[512];
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    write(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, again);
    write(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

}  // namespace

void out_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_formatted(con_write_out, fmt, ap);
  va_end(ap);
}

void err_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  write_formatted(con_write_err, fmt, ap);
  va_end(ap);
}

void err_vprintf(const char* fmt, va_list ap) { write_formatted(con_write_err, fmt, ap); }

void out_putc(int ch) {
  char c = static_cast<char>(ch);
  con_write_out(&c, 1);
}
