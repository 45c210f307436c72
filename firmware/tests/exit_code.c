/* Returns from main the decimal number that arrives over the serial port,
   ended by Enter: the start-up code's jump to 0 then ends the run with it in
   R12. Shows the exit status of a run. */
#include "serial.h"

int main(void) {
  int value = 0;
  ser_puts("exit code? ");
  for (;;) {
    char c = ser_getc();
    if (c == '\r')
      break;
    if (c >= '0' && c <= '9') {
      ser_putc(c);
      value = value * 10 + (c - '0');
    }
  }
  ser_puts("\r\n");
  return value;
}
