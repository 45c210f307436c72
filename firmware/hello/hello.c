/* The greeting: the smallest image that talks over the serial port. Returning
   from main ends the run. */
#include "serial.h"

int main(void) {
  ser_puts("Hello from the MSP430!\r\n");
  return 0;
}
