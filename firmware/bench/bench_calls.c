/* Call-heavy load for the profile's benchmark: small functions called in a
   loop and a recursive fib, in rounds that never end, one short line per
   round so that a run can be checked.
   Round r (from 1):
     sum = fold of s = mix(s ^ i, r) over i = 0 .. 999, where mix(a, b) =
           add3(a, b, a >> 3) + 1 and add3 adds its three arguments
     fib = fib(14 + r mod 4), recursively
   Line: "round RRRR sum SSSS fib FFFF\n" in hexadecimal. */
#include <stdint.h>

#include "serial.h"

static __attribute__((noinline)) uint16_t add3(uint16_t a, uint16_t b, uint16_t c) {
  return (uint16_t)(a + b + c);
}

static __attribute__((noinline)) uint16_t mix(uint16_t a, uint16_t b) {
  return (uint16_t)(add3(a, b, a >> 3) + 1);
}

static __attribute__((noinline)) uint16_t fib(uint16_t n) {
  return n < 2 ? n : (uint16_t)(fib(n - 1) + fib(n - 2));
}

int main(void) {
  for (uint16_t round = 1;; round++) {
    uint16_t s = 0;
    for (uint16_t i = 0; i < 1000; i++) s = mix(s ^ i, round);
    uint16_t f = fib(14 + (round & 3));
    ser_puts("round ");
    ser_hex16(round);
    ser_puts(" sum ");
    ser_hex16(s);
    ser_puts(" fib ");
    ser_hex16(f);
    ser_putc('\n');
  }
  return 0;
}
