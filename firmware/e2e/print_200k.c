/* Prints 200 KiB of text (2,560 lines of 78 characters and CR LF), then
   returns, which ends the run. For measuring how fast output is shown. */
#include "serial.h"

int main(void) {
  char line[81];
  for (int i = 0; i < 78; ++i) line[i] = (char)('!' + i);
  line[78] = '\r';
  line[79] = '\n';
  line[80] = 0;
  for (int n = 0; n < 2560; ++n) {
    line[0] = (char)('0' + n % 10);
    ser_puts(line);
  }
  return 0;
}
