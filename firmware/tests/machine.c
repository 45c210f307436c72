/* The machine as compiled C sees it: start-up state, byte and word accesses,
   the memory functions, recursion, decimal addition, the hardware multiplier
   and the flash controller. Each group prints "ok NAME" or its failures. */
#include <stdint.h>

#include "check.h"
#include "msp430.h"

typedef __SIZE_TYPE__ size_t;
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);

#define COUNT(table) (sizeof(table) / sizeof((table)[0]))
#define VOL(table) ((const volatile __typeof__((table)[0]) *)(table))

static inline uint16_t stack_pointer(void) {
  uint16_t sp;
  __asm__ volatile("mov r1, %0" : "=r"(sp));
  return sp;
}

/* ---- start-up ------------------------------------------------------------- */

static volatile uint16_t initialised[4] = {0x1234, 0xBEEF, 0x0001, 0xFFFF};
static volatile uint8_t odd_sized[3] = {0x11, 0x22, 0x33};
static volatile uint16_t cleared[40];

static void test_startup(void) {
  check_begin("startup");
  check(0, initialised[0], 0x1234);
  check(1, initialised[1], 0xBEEF);
  check(2, initialised[2], 0x0001);
  check(3, initialised[3], 0xFFFF);
  check(4, odd_sized[0], 0x11);
  check(5, odd_sized[2], 0x33);
  uint16_t nonzero = 0;
  for (uint16_t i = 0; i < COUNT(cleared); i++)
    nonzero |= cleared[i];
  check(6, nonzero, 0);
  /* .data and .bss live in RAM, the stack at its top. */
  check(7, (uint16_t)&initialised[0] >= 0x0200 && (uint16_t)&initialised[3] < 0x1000, 1);
  check(8, (uint16_t)&cleared[0] >= 0x0200 && (uint16_t)&cleared[39] < 0x1000, 1);
  uint16_t sp = stack_pointer();
  check(9, sp > (uint16_t)&cleared[39] && sp < 0x1000, 1);
  /* The start-up code held the watchdog; the high byte reads 0x69. */
  check(10, WDTCTL, 0x6980);
  WDTCTL = WDTPW | WDTHOLD | 0x0008;
  check(11, WDTCTL, 0x6988);
  check_end();
}

/* ---- byte and word accesses ----------------------------------------------- */

union word {
  uint16_t w;
  uint8_t b[2];
};

union dword {
  uint32_t d;
  uint16_t w[2];
  uint8_t b[4];
};

static void test_bytes(void) {
  volatile union word u;
  volatile union dword q;
  volatile uint8_t row[4] = {0x00, 0xFF, 0x7F, 0x80};
  volatile int8_t negative = -5;
  volatile uint8_t high = 0xF0;
  volatile uint16_t w = 0x1234;

  check_begin("bytes");
  u.w = 0x1234;
  check(0, u.b[0], 0x34);
  check(1, u.b[1], 0x12);
  u.b[1] = 0xAB;
  check(2, u.w, 0xAB34);
  u.b[0] = 0x00;
  check(3, u.w, 0xAB00);

  q.d = 0x11223344;
  check(4, q.w[0], 0x3344);
  check(5, q.w[1], 0x1122);
  check(6, q.b[3], 0x11);
  q.b[1] = 0xEE;
  check(7, q.d, 0x1122EE44);

  /* Byte arithmetic wraps inside its byte. */
  row[1]++;
  row[0]--;
  row[2]++;
  check(8, row[0], 0xFF);
  check(9, row[1], 0x00);
  check(10, row[2], 0x80);
  check(11, row[3], 0x80);

  /* Widening: signed bytes extend their sign, unsigned ones zeros. */
  int16_t widened = negative;
  check(12, (uint16_t)widened, 0xFFFB);
  uint16_t zero_extended = high;
  check(13, zero_extended, 0x00F0);
  check(14, (uint16_t)(int16_t)(int8_t)high, 0xFFF0);
  check(15, (int8_t)row[3] < 0, 1);

  /* Byte swap and bit operations on words. */
  check(16, __builtin_bswap16(w), 0x3412);
  w |= 0x0F00;
  check(17, w, 0x1F34);
  w &= (uint16_t)~0x0014;
  check(18, w, 0x1F20);
  w ^= 0xFFFF;
  check(19, w, 0xE0DF);
  check_end();
}

/* ---- memory functions ----------------------------------------------------- */

struct record {
  uint16_t id;
  uint8_t tag[5];
  uint32_t value;
};

static uint16_t sum_bytes(const volatile uint8_t *p, uint16_t n) {
  uint16_t sum = 0;
  for (uint16_t i = 0; i < n; i++)
    sum = (uint16_t)(sum * 3 + p[i]);
  return sum;
}

static void test_mem(void) {
  static uint8_t buf[16];
  static const uint8_t pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  check_begin("mem");
  check(0, (uint16_t)memset(buf, 0xA5, sizeof buf), (uint16_t)buf);
  check(1, buf[0] == 0xA5 && buf[15] == 0xA5, 1);
  memset(buf + 4, 0, 0);
  check(2, buf[4], 0xA5);

  check(3, (uint16_t)memcpy(buf, pattern, sizeof buf), (uint16_t)buf);
  check(4, sum_bytes(buf, 16), sum_bytes(pattern, 16));

  /* Overlap, both ways. */
  memmove(buf + 2, buf, 8);
  check(5, buf[2] == 1 && buf[9] == 8 && buf[10] == 11, 1);
  memcpy(buf, pattern, sizeof buf);
  memmove(buf, buf + 3, 8);
  check(6, buf[0] == 4 && buf[7] == 11 && buf[8] == 9, 1);

  /* Structure assignment goes through memcpy. */
  volatile struct record a = {0x1234, {'a', 'b', 'c', 'd', 'e'}, 0xCAFEF00D};
  struct record b;
  b = *(struct record *)&a;
  check(7, b.id, 0x1234);
  check(8, b.tag[4], 'e');
  check(9, b.value, 0xCAFEF00D);
  check_end();
}

/* ---- recursion ------------------------------------------------------------ */

static __attribute__((noinline)) uint16_t fib(uint16_t n) {
  return n < 2 ? n : (uint16_t)(fib(n - 1) + fib(n - 2));
}

static uint16_t fib_loop(uint16_t n) {
  uint16_t a = 0, b = 1;
  while (n--) {
    uint16_t t = (uint16_t)(a + b);
    a = b;
    b = t;
  }
  return a;
}

static __attribute__((noinline)) uint16_t ack(uint16_t m, uint16_t n) {
  if (m == 0)
    return n + 1;
  if (n == 0)
    return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}

static uint16_t lowest_sp;

/* Sums 1..n with one real stack frame per level. */
static __attribute__((noinline)) uint16_t deep(uint16_t n) {
  volatile uint16_t here = n;
  if (n == 0) {
    lowest_sp = stack_pointer();
    return 0;
  }
  return (uint16_t)(deep(n - 1) + here);
}

static void test_recursion(void) {
  volatile uint16_t limit = 18;
  check_begin("recursion");
  for (uint16_t n = 0; n <= limit; n++)
    check(n, fib(n), fib_loop(n));
  for (uint16_t n = 0; n < 6; n++)
    check(100 + n, ack(2, n), 2 * n + 3);
  check(106, ack(3, 3), 61);

  volatile uint16_t depth = 200;
  uint16_t top = stack_pointer();
  check(107, deep(depth), 20100);
  check(108, top - lowest_sp >= 4 * 200, 1);
  check_end();
}

/* ---- decimal addition ----------------------------------------------------- */

/* DADD with the carry clear; *carry gets the decimal carry out. */
static uint16_t dadd16(uint16_t a, uint16_t b, uint16_t *carry) {
  uint16_t c;
  __asm__("clrc\n\tdadd %2, %0\n\tmov #0, %1\n\tadc %1" : "+r"(a), "=&r"(c) : "r"(b));
  *carry = c;
  return a;
}

static uint16_t dadd8(uint16_t a, uint16_t b, uint16_t *carry) {
  uint16_t c;
  __asm__("clrc\n\tdadd.b %2, %0\n\tmov #0, %1\n\tadc %1" : "+r"(a), "=&r"(c) : "r"(b));
  *carry = c;
  return a;
}

/* Packed decimal of n < 10000, digit by digit. */
static uint16_t to_bcd(uint16_t n) {
  uint16_t bcd = 0;
  for (uint16_t shift = 0; shift < 16; shift += 4) {
    bcd |= (uint16_t)((n % 10) << shift);
    n /= 10;
  }
  return bcd;
}

static void test_bcd(void) {
  uint16_t carry;
  uint16_t row = 0;
  check_begin("bcd");
  for (uint16_t x = 0; x < 10000; x += 97) {
    uint16_t y = (uint16_t)((x * 7u + 1234u) % 10000u);
    uint16_t sum = dadd16(to_bcd(x), to_bcd(y), &carry);
    check(row, sum, to_bcd((uint16_t)((x + y) % 10000u)));
    check(row + 1, carry, x + y >= 10000);
    row += 2;
  }
  check(row, dadd16(0x9999, 0x0001, &carry), 0x0000);
  check(row + 1, carry, 1);
  check(row + 2, dadd8(0x0099, 0x0001, &carry), 0x0000);
  check(row + 3, carry, 1);
  check(row + 4, dadd8(0x0045, 0x0038, &carry), 0x0083);
  check(row + 5, carry, 0);
  check_end();
}

/* ---- hardware multiplier -------------------------------------------------- */

struct product {
  uint16_t a, b;
  uint32_t p;
};

#define PRODUCT(a, b) {(a), (b), (uint32_t)(a) * (uint32_t)(b)},
#define FACTORS(F, b)                                                        \
  F(0x0000u, b) F(0x0001u, b) F(0x0002u, b) F(0x00FFu, b) F(0x0100u, b)      \
  F(0x1234u, b) F(0x7FFFu, b) F(0x8000u, b) F(0xABCDu, b) F(0xFFFFu, b)
#define SECOND(G)                                                            \
  G(0x0000u) G(0x0001u) G(0x0003u) G(0x00FFu) G(0x0101u) G(0x4321u)          \
  G(0x8000u) G(0x8001u) G(0xFFFEu) G(0xFFFFu)
#define PRODUCTS_BY(b) FACTORS(PRODUCT, b)

static const struct product products[] = {SECOND(PRODUCTS_BY)};

static uint32_t result(void) {
  return RESLO | (uint32_t)RESHI << 16;
}

static void test_hwmul(void) {
  const volatile struct product *r = VOL(products);
  uint16_t i;

  check_begin("hwmul");
  for (i = 0; i < COUNT(products); i++) {
    MPY = r[i].a;
    OP2 = r[i].b;
    check(i, result(), r[i].p);
  }
  /* Each write of OP2 multiplies again with the kept first operand. */
  MPY = 3;
  OP2 = 5;
  check(i, result(), 15);
  OP2 = 7;
  check(i + 1, result(), 21);
  check(i + 2, OP2, 7);
  check_end();

  check_begin("mac");
  RESLO = 0;
  RESHI = 0;
  uint32_t sum = 0;
  for (i = 0; i < COUNT(products); i++) {
    MAC = r[i].a;
    OP2 = r[i].b;
    sum += r[i].p;
    check(i, result(), sum);
  }
  /* The accumulator wraps at 32 bits. */
  RESLO = 0xFFFF;
  RESHI = 0xFFFF;
  MAC = 2;
  OP2 = 1;
  check(i, result(), 1);
  check_end();
}

/* ---- flash ---------------------------------------------------------------- */

#define INFO_A ((volatile uint16_t *)0x1000)  /* 128-byte segment */
#define INFO_B ((volatile uint16_t *)0x1080)  /* 128-byte segment */

/* One whole 512-byte segment of main flash, away from the code. */
__attribute__((section(".flash_scratch"))) uint16_t scratch[256] = {
    [0] = 0x1234, [1] = 0x0000, [128] = 0x5A5A, [255] = 0x0F0F};

static void flash_write(volatile uint16_t *p, uint16_t n, uint16_t seed) {
  FCTL1 = FWKEY | WRT;
  for (uint16_t i = 0; i < n; i++)
    p[i] = (uint16_t)(seed + i * 0x0101u);
  FCTL1 = FWKEY;
}

/* Any write inside a segment erases the whole segment while ERASE is set. */
static void flash_erase(volatile uint8_t *inside) {
  FCTL1 = FWKEY | ERASE;
  *inside = 0;
  FCTL1 = FWKEY;
}

/* Returns 1 when the n words from p read seed, seed + 0x0101, ... */
static uint16_t holds(const volatile uint16_t *p, uint16_t n, uint16_t seed) {
  for (uint16_t i = 0; i < n; i++)
    if (p[i] != (uint16_t)(seed + i * 0x0101u))
      return 0;
  return 1;
}

static uint16_t erased(const volatile uint16_t *p, uint16_t n) {
  for (uint16_t i = 0; i < n; i++)
    if (p[i] != 0xFFFF)
      return 0;
  return 1;
}

static void test_flash(void) {
  volatile uint16_t *main_seg = scratch;

  check_begin("flash");
  FCTL2 = FWKEY | 0x0040 | 0x0014;  /* clock source and divider, as on a chip */
  FCTL3 = FWKEY;                    /* unlock */
  check(0, FCTL3, 0x9600);

  flash_write(INFO_A, 64, 0x0102);
  flash_write(INFO_B, 64, 0x2030);
  check(1, holds(INFO_A, 64, 0x0102), 1);
  check(2, holds(INFO_B, 64, 0x2030), 1);

  /* A byte in the middle of the first information segment erases it alone;
     one in the second erases that one. */
  flash_erase((volatile uint8_t *)0x1041);
  check(3, erased(INFO_A, 64), 1);
  check(4, holds(INFO_B, 64, 0x2030), 1);
  flash_erase((volatile uint8_t *)0x10FF);
  check(5, erased(INFO_B, 64), 1);

  /* The main segment: its initial image, then erased, then rewritten. */
  check(6, (uint16_t)scratch & 0x01FF, 0);
  check(7, main_seg[0], 0x1234);
  check(8, main_seg[255], 0x0F0F);
  flash_erase((volatile uint8_t *)&main_seg[100]);
  check(9, erased(main_seg, 256), 1);
  flash_write(main_seg, 256, 0x4000);
  check(10, holds(main_seg, 256, 0x4000), 1);

  check(11, FCTL1, 0x9600);
  FCTL3 = FWKEY | LOCK;
  check(12, FCTL3, 0x9610);
  check_end();
}

int main(void) {
  test_startup();
  test_bytes();
  test_mem();
  test_recursion();
  test_bcd();
  test_hwmul();
  test_flash();
  return check_failures() != 0;  /* the exit status of a run with -e */
}
