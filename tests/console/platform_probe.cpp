// A small program on the POSIX console backend, run by platform_posix_test in
// a pseudo-terminal or with pipes. The first argument picks what it does.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/platform.h"

namespace {

// Write system calls made so far (from /proc/self/io), or -1.
long write_calls() {
  FILE* f = fopen("/proc/self/io", "r");
  if (!f) return -1;
  char line[128];
  long n = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "syscw:", 6) == 0) n = atol(line + 6);
  fclose(f);
  return n;
}

// Prints every key; stops at 'q', Ctrl-X or the end of input. 's' prints the
// screen size, 'c' crashes, 'e' leaves with exit code 2.
int keys() {
  ConHandle in = con_open_input();
  ConHandle out = con_open_output();
  out_printf("ready\n");
  for (;;) {
    InputEvent ev{};
    if (con_peek_input(in, &ev) == 1) {
      InputEvent got{};
      if (con_read_input(in, &got) != 1 || got.ch != ev.ch || got.vk != ev.vk) {
        out_printf("<read differs>");
        break;
      }
      out_printf("<%x,%x,%d>", ev.vk, ev.ch, (ev.ctrl_state & (CON_LEFT_CTRL | CON_RIGHT_CTRL)) ? 1 : 0);
      if (ev.ch == 'q') break;
      if (ev.ch == 24) {
        out_printf("<ended %d>", con_input_ended() ? 1 : 0);
        break;
      }
      if (ev.ch == 's') {
        ScreenInfo info{};
        if (con_info(out, &info) == 0) out_printf("<size %dx%d>", info.width, info.height);
        else out_printf("<no screen>");
      }
      if (ev.ch == 'c') raise(SIGSEGV);
      if (ev.ch == 'e') exit(2);
    } else if (con_input_ended()) {
      if (con_peek_input(in, &ev) == 1) continue;  // a signal came meanwhile
      out_printf("<end>");
      break;
    } else {
      clk_sleep_ms(1);
    }
  }
  con_close_input(in);
  out_printf("\nbye\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hello") {
    out_printf("hello\n");
    return 0;
  }
  if (mode == "keys") return keys();
  if (mode == "pipe") {
    out_printf("a");
    err_printf("b");
    out_printf("c");
    err_printf("d\n");
    con_write_out("\x1b[2J\0\xff\r\n", 8);
    ScreenInfo info{};
    out_printf("%s\n", con_info(con_open_output(), &info) == 0 ? "screen" : "no screen");
    return 0;
  }
  if (mode == "big") {
    // 200 KiB of text, then the number of write calls it took.
    long before = write_calls();
    std::string line(99, 'x');
    for (int i = 0; i < 2048; ++i) out_printf("%s\n", line.c_str());
    con_flush();
    long after = write_calls();
    out_printf("writes %ld\n", before < 0 || after < 0 ? -1 : after - before);
    return 0;
  }
  out_printf("unknown mode\n");
  return 1;
}
