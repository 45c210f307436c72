#include "vt.h"

#include "msp430.h"
#include "serial.h"

uint8_t key_get(void) {
  while (!(IFG1 & URXIFG0)) {
  }
  return U0RXBUF; /* the read clears URXIFG0 and lets the next one in */
}

int key_waiting(void) { return (IFG1 & URXIFG0) != 0; }

static void csi(void) {
  ser_putc('\033');
  ser_putc('[');
}

void vt_clear(void) {
  csi();
  ser_puts("2J");
}

void vt_goto(uint16_t row, uint16_t col) {
  csi();
  ser_udec(row);
  ser_putc(';');
  ser_udec(col);
  ser_putc('H');
}

void vt_color(uint16_t fg, uint16_t bg) {
  csi();
  ser_putc('3');
  ser_putc((char)('0' + (fg & 7)));
  ser_putc(';');
  ser_putc('4');
  ser_putc((char)('0' + (bg & 7)));
  ser_putc('m');
}

void vt_normal(void) {
  csi();
  ser_puts("0m");
}

void vt_erase_eol(void) {
  csi();
  ser_putc('K');
}

void vt_newline(void) { ser_puts("\r\n"); }

void vt_repeat(char c, uint16_t n) {
  while (n--)
    ser_putc(c);
}

void vt_back(uint16_t n) { vt_repeat('\b', n); }

/* Subtracting powers of ten keeps the 32-bit division helper out. */
void put_u32(uint32_t v) {
  static const uint32_t powers[] = {1000000000UL, 100000000UL, 10000000UL, 1000000UL,
                                    100000UL,     10000UL,     1000UL,     100UL,
                                    10UL};
  int started = 0;
  for (unsigned i = 0; i < sizeof powers / sizeof powers[0]; i++) {
    char d = '0';
    while (v >= powers[i]) {
      v -= powers[i];
      d++;
    }
    if (d != '0' || started) {
      ser_putc(d);
      started = 1;
    }
  }
  ser_putc((char)('0' + v));
}
