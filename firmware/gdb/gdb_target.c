/* Target of the gdb session tests: functions that stay out of line so that
   gdb can break in them, step into them and finish them; globals to print
   and change; a loop that runs until the debugger lets it go. */
#include "serial.h"

int primes[6] = {2, 3, 5, 7, 11, 13};
volatile int rounds = 3;   /* how many rounds main runs */
volatile int spin;         /* non-zero: main loops until it is cleared */
volatile unsigned total;

__attribute__((noinline)) int scale(int value, int factor) {
  int result = value * factor;
  return result + 1;
}

__attribute__((noinline)) unsigned sum_primes(int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i)
    sum += scale(primes[i], 2);
  return sum;
}

int main(void) {
  ser_puts("gdb target\r\n");
  while (spin)
    total++;
  for (int r = 0; r < rounds; ++r)
    total += sum_primes(r + 1);
  ser_puts("total ");
  ser_udec(total);
  ser_puts("\r\n");
  return 0;
}
