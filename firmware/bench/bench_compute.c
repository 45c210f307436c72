/* Compute-bound load for benchmarks: rounds of recursion, CRC-16 and sorting
   that never end, one short line per round so that a run can be checked.
   Round r (from 1):
     x = r; 256 bytes b[i] = high byte of x = 25173 x + 13849 (mod 2^16)
     crc  = CRC-16/CCITT (polynomial 0x1021, start 0xFFFF, no reflection) of b
     64 words from the same generator, sorted ascending, then
     sort = fold of s = 31 s + w[i] (mod 2^16) over the sorted words
     fib  = fib(16 + r mod 4), recursively
   Line: "round RRRR crc CCCC sort SSSS fib FFFF\n" in hexadecimal.
   Built with BENCH_ROUNDS, it returns after that many rounds, which ends the
   run. */
#include <stdint.h>

#include "serial.h"

static uint8_t bytes[256];
static uint16_t words[64];

static uint16_t next(uint16_t x) {
  return (uint16_t)(x * 25173u + 13849u);
}

static uint16_t crc16(const uint8_t *p, uint16_t n) {
  uint16_t crc = 0xFFFF;
  while (n--) {
    crc ^= (uint16_t)(*p++ << 8);
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
  }
  return crc;
}

static void sort(uint16_t *a, uint16_t n) {
  for (uint16_t i = 1; i < n; i++) {
    uint16_t v = a[i];
    uint16_t j = i;
    while (j > 0 && a[j - 1] > v) {
      a[j] = a[j - 1];
      j--;
    }
    a[j] = v;
  }
}

static __attribute__((noinline)) uint16_t fib(uint16_t n) {
  return n < 2 ? n : (uint16_t)(fib(n - 1) + fib(n - 2));
}

int main(void) {
#ifdef BENCH_ROUNDS
  for (uint16_t round = 1; round <= BENCH_ROUNDS; round++) {
#else
  for (uint16_t round = 1;; round++) {
#endif
    uint16_t x = round;
    for (uint16_t i = 0; i < sizeof bytes; i++) {
      x = next(x);
      bytes[i] = (uint8_t)(x >> 8);
    }
    uint16_t crc = crc16(bytes, sizeof bytes);

    for (uint16_t i = 0; i < 64; i++) {
      x = next(x);
      words[i] = x;
    }
    sort(words, 64);
    uint16_t fold = 0;
    for (uint16_t i = 0; i < 64; i++)
      fold = (uint16_t)(fold * 31u + words[i]);

    uint16_t f = fib(16 + (round & 3));

    ser_puts("round ");
    ser_hex16(round);
    ser_puts(" crc ");
    ser_hex16(crc);
    ser_puts(" sort ");
    ser_hex16(fold);
    ser_puts(" fib ");
    ser_hex16(f);
    ser_putc('\n');
  }
  return 0;
}
