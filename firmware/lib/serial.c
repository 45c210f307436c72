#include "serial.h"

#include "msp430.h"

/* SERIAL_NO_WAIT: for simulators without a serial port, whose flag never
   comes. */
void ser_putc(char c) {
#ifndef SERIAL_NO_WAIT
  while (!(IFG1 & UTXIFG0)) {
  }
#endif
  U0TXBUF = (uint8_t)c;
}

char ser_getc(void) {
  while (!(IFG1 & URXIFG0)) {
  }
  return (char)U0RXBUF;
}

void ser_puts(const char *s) {
  while (*s)
    ser_putc(*s++);
}

static void ser_digit(uint16_t d) {
  ser_putc((char)(d < 10 ? '0' + d : 'A' + d - 10));
}

void ser_hex16(uint16_t v) {
  ser_digit(v >> 12);
  ser_digit((v >> 8) & 0xF);
  ser_digit((v >> 4) & 0xF);
  ser_digit(v & 0xF);
}

void ser_hex32(uint32_t v) {
  ser_hex16((uint16_t)(v >> 16));
  ser_hex16((uint16_t)v);
}

void ser_udec(uint16_t v) {
  static const uint16_t powers[] = {10000, 1000, 100, 10};
  int started = 0;
  for (unsigned i = 0; i < sizeof powers / sizeof powers[0]; i++) {
    uint16_t d = 0;
    while (v >= powers[i]) {
      v -= powers[i];
      d++;
    }
    if (d != 0 || started) {
      ser_digit(d);
      started = 1;
    }
  }
  ser_digit(v);
}
