/* Scenes of terminal output for the end-to-end tests: each scene is drawn,
   followed by a marker line, and the next one starts when a key arrives.
   The last scene echoes every key it receives. */
#include "msp430.h"
#include "serial.h"

static char getc_wait(void) {
  while (!(IFG1 & URXIFG0)) {
  }
  return (char)U0RXBUF;
}

static void putn(char c, int n) {
  while (n-- > 0) ser_putc(c);
}

static void scene_text(void) {
  ser_puts("\033[2J\033[Hfirst line\r\n");
  for (int i = 0; i < 80; ++i) ser_putc((char)('a' + i % 26));
  ser_puts("\r\nnext line\r\nscene 1 done");
}

static void scene_position(void) {
  ser_puts("\033[2J\033[5;10HX\033[Htop-left\033[10;1Hscene 2 done");
}

static void scene_colours(void) {
  ser_puts("\033[2J\033[H\033[31;44mred on blue\033[0m plain\r\n");
  /* Yellow background over the whole of row 2, then erase from column 5. */
  ser_puts("\033[43m");
  putn('Y', 20);
  ser_puts("\033[0m\033[2;6H\033[K");
  ser_puts("\033[4;1H\033[32mgreen\033[7mreversed\033[0m\r\nscene 3 done");
}

static void scene_nowrap(void) {
  ser_puts("\033[2J\033[H\033[?7l");
  for (int i = 0; i < 85; ++i) ser_putc((char)('0' + i % 10));
  ser_puts("\r\nafter\033[?7h\r\nscene 4 done");
}

static void scene_formfeed(void) {
  ser_puts("\033[2J\033[Hold text 1\r\nold text 2\r\n\fafter form feed\r\nscene 5 done");
}

static void scene_hostile(void) {
  ser_puts("\033[2J\033[H");
  ser_puts("\033]0;HACKED\007|\033[2A|\033(B|");
  ser_putc(0x01);
  ser_putc(0x7F);
  ser_putc((char)0x9B);
  ser_puts("[31m|\033[1;31;5mstill-red\033[0m\r\nscene 6 done");
}

static void scene_echo(void) {
  ser_puts("\033[2J\033[Hecho> ");
  for (;;) ser_putc(getc_wait());
}

int main(void) {
  void (*const scenes[])(void) = {scene_text, scene_position, scene_colours,
                                  scene_nowrap, scene_formfeed, scene_hostile};
  for (unsigned i = 0; i < sizeof scenes / sizeof scenes[0]; ++i) {
    scenes[i]();
    getc_wait();
  }
  scene_echo();
  return 0;
}
