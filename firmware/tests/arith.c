/* Arithmetic through the runtime helpers: multiplication, division and
   remainder, and shifts by a variable count, on edge values. The wanted
   results are worked out by the compiler while it builds the image (static
   initialisers are constant expressions); the operands are read back through
   volatile lvalues, so the run-time side has to go through the helpers. */
#include <stdint.h>

#include "check.h"

/* clang shifts 16-bit values inline; these helpers are called by name. */
uint16_t __mspabi_slli(uint16_t value, int16_t count);
uint16_t __mspabi_srli(uint16_t value, int16_t count);
int16_t __mspabi_srai(int16_t value, int16_t count);

#define COUNT(table) (sizeof(table) / sizeof((table)[0]))
/* Reads that the compiler cannot see through. */
#define VOL(table) ((const volatile __typeof__((table)[0]) *)(table))

/* The helpers' choice for the one signed quotient that overflows. */
#define SDIV(type, min, a, b) \
  ((type)(a) == (min) && (type)(b) == -1 ? (min) : (type)(a) / (type)(b))
#define SREM(type, min, a, b) \
  ((type)(a) == (min) && (type)(b) == -1 ? 0 : (type)(a) % (type)(b))

/* ---- 16 bits -------------------------------------------------------------- */

struct row16 {
  uint16_t a, b, mul, divu, remu;
  int16_t divi, remi;
};

#define ROW16(a, b)                                                          \
  {(a), (b), (uint16_t)((uint16_t)(a) * (uint16_t)(b)),                      \
   (uint16_t)(a) / (uint16_t)(b), (uint16_t)(a) % (uint16_t)(b),             \
   SDIV(int16_t, INT16_MIN, a, b), SREM(int16_t, INT16_MIN, a, b)},

#define DIVIDENDS16(F, b)                                                    \
  F(0x0000u, b) F(0x0001u, b) F(0x0002u, b) F(0x0003u, b) F(0x0007u, b)      \
  F(0x000Au, b) F(0x007Fu, b) F(0x0080u, b) F(0x00FFu, b) F(0x0100u, b)      \
  F(0x1234u, b) F(0x7FFFu, b) F(0x8000u, b) F(0x8001u, b) F(0xABCDu, b)      \
  F(0xFFFEu, b) F(0xFFFFu, b)
#define DIVISORS16(G)                                                        \
  G(0x0001u) G(0x0002u) G(0x0003u) G(0x0007u) G(0x000Au) G(0x0010u)          \
  G(0x0080u) G(0x00FFu) G(0x0100u) G(0x1234u) G(0x7FFFu) G(0x8000u)          \
  G(0x8001u) G(0xFFFEu) G(0xFFFFu)
#define ROWS16_BY(b) DIVIDENDS16(ROW16, b)

static const struct row16 rows16[] = {DIVISORS16(ROWS16_BY)};

static void test16(void) {
  const volatile struct row16 *r = VOL(rows16);
  uint16_t i;

  check_begin("mul16");
  for (i = 0; i < COUNT(rows16); i++)
    check(i, (uint16_t)(r[i].a * r[i].b), r[i].mul);
  check_end();

  check_begin("divu16");
  for (i = 0; i < COUNT(rows16); i++)
    check(i, (uint16_t)(r[i].a / r[i].b), r[i].divu);
  check_end();

  check_begin("remu16");
  for (i = 0; i < COUNT(rows16); i++)
    check(i, (uint16_t)(r[i].a % r[i].b), r[i].remu);
  check_end();

  check_begin("divi16");
  for (i = 0; i < COUNT(rows16); i++)
    check(i, (uint16_t)((int16_t)r[i].a / (int16_t)r[i].b), (uint16_t)r[i].divi);
  check_end();

  check_begin("remi16");
  for (i = 0; i < COUNT(rows16); i++)
    check(i, (uint16_t)((int16_t)r[i].a % (int16_t)r[i].b), (uint16_t)r[i].remi);
  check_end();
}

/* ---- 32 bits -------------------------------------------------------------- */

struct row32 {
  uint32_t a, b, mul, divu, remu;
  int32_t divi, remi;
};

#define ROW32(a, b)                                                          \
  {(a), (b), (uint32_t)(a) * (uint32_t)(b), (uint32_t)(a) / (uint32_t)(b),   \
   (uint32_t)(a) % (uint32_t)(b), SDIV(int32_t, INT32_MIN, a, b),            \
   SREM(int32_t, INT32_MIN, a, b)},

#define DIVIDENDS32(F, b)                                                    \
  F(0x00000000ul, b) F(0x00000001ul, b) F(0x00000002ul, b)                   \
  F(0x00000003ul, b) F(0x0000000Aul, b) F(0x000000FFul, b)                   \
  F(0x0000FFFFul, b) F(0x00010000ul, b) F(0x00010001ul, b)                   \
  F(0x000F4240ul, b) F(0x12345678ul, b) F(0x7FFFFFFFul, b)                   \
  F(0x80000000ul, b) F(0x80000001ul, b) F(0xDEADBEEFul, b)                   \
  F(0xFFFF0000ul, b) F(0xFFFFFFFEul, b) F(0xFFFFFFFFul, b)
#define DIVISORS32(G)                                                        \
  G(0x00000001ul) G(0x00000002ul) G(0x00000003ul) G(0x00000007ul)            \
  G(0x0000000Aul) G(0x00000100ul) G(0x0000FFFFul) G(0x00010000ul)            \
  G(0x00010001ul) G(0x000F4240ul) G(0x12345678ul) G(0x7FFFFFFFul)            \
  G(0x80000000ul) G(0xFFFF0000ul) G(0xFFFFFFFEul) G(0xFFFFFFFFul)
#define ROWS32_BY(b) DIVIDENDS32(ROW32, b)

static const struct row32 rows32[] = {DIVISORS32(ROWS32_BY)};

static void test32(void) {
  const volatile struct row32 *r = VOL(rows32);
  uint16_t i;

  check_begin("mul32");
  for (i = 0; i < COUNT(rows32); i++)
    check(i, r[i].a * r[i].b, r[i].mul);
  check_end();

  check_begin("divu32");
  for (i = 0; i < COUNT(rows32); i++)
    check(i, r[i].a / r[i].b, r[i].divu);
  check_end();

  check_begin("remu32");
  for (i = 0; i < COUNT(rows32); i++)
    check(i, r[i].a % r[i].b, r[i].remu);
  check_end();

  check_begin("divi32");
  for (i = 0; i < COUNT(rows32); i++)
    check(i, (uint32_t)((int32_t)r[i].a / (int32_t)r[i].b), (uint32_t)r[i].divi);
  check_end();

  check_begin("remi32");
  for (i = 0; i < COUNT(rows32); i++)
    check(i, (uint32_t)((int32_t)r[i].a % (int32_t)r[i].b), (uint32_t)r[i].remi);
  check_end();
}

/* ---- shifts --------------------------------------------------------------- */

struct shift16 {
  uint16_t value, count, shl, shr;
  int16_t sar;
};

#define SHIFT16(v, n) \
  {(v), (n), (uint16_t)((uint16_t)(v) << (n)), (uint16_t)(v) >> (n), (int16_t)(v) >> (n)},
#define COUNTS16(F, v)                                                       \
  F(v, 0) F(v, 1) F(v, 2) F(v, 3) F(v, 4) F(v, 5) F(v, 6) F(v, 7)            \
  F(v, 8) F(v, 9) F(v, 10) F(v, 11) F(v, 12) F(v, 13) F(v, 14) F(v, 15)
#define SHIFTS16_OF(v) COUNTS16(SHIFT16, v)

static const struct shift16 shifts16[] = {
    SHIFTS16_OF(0x0000u) SHIFTS16_OF(0x0001u) SHIFTS16_OF(0x8000u)
    SHIFTS16_OF(0xFFFFu) SHIFTS16_OF(0x7FFFu) SHIFTS16_OF(0xA5C3u)};

struct shift32 {
  uint32_t value;
  uint16_t count;
  uint32_t shl, shr;
  int32_t sar;
};

#define SHIFT32(v, n) \
  {(v), (n), (uint32_t)(v) << (n), (uint32_t)(v) >> (n), (int32_t)(v) >> (n)},
#define COUNTS32(F, v)                                                       \
  COUNTS16(F, v) F(v, 16) F(v, 17) F(v, 18) F(v, 19) F(v, 20) F(v, 21)       \
  F(v, 22) F(v, 23) F(v, 24) F(v, 25) F(v, 26) F(v, 27) F(v, 28) F(v, 29)    \
  F(v, 30) F(v, 31)
#define SHIFTS32_OF(v) COUNTS32(SHIFT32, v)

static const struct shift32 shifts32[] = {
    SHIFTS32_OF(0x00000000ul) SHIFTS32_OF(0x00000001ul) SHIFTS32_OF(0x80000000ul)
    SHIFTS32_OF(0xFFFFFFFFul) SHIFTS32_OF(0x7FFFFFFFul) SHIFTS32_OF(0x8001A5C3ul)};

static void test_shifts(void) {
  const volatile struct shift16 *s = VOL(shifts16);
  const volatile struct shift32 *t = VOL(shifts32);
  uint16_t i;

  check_begin("shl16");
  for (i = 0; i < COUNT(shifts16); i++) {
    check(2 * i, (uint16_t)(s[i].value << s[i].count), s[i].shl);
    check(2 * i + 1, __mspabi_slli(s[i].value, s[i].count), s[i].shl);
  }
  check_end();

  check_begin("shr16");
  for (i = 0; i < COUNT(shifts16); i++) {
    check(2 * i, (uint16_t)(s[i].value >> s[i].count), s[i].shr);
    check(2 * i + 1, __mspabi_srli(s[i].value, s[i].count), s[i].shr);
  }
  check_end();

  check_begin("sar16");
  for (i = 0; i < COUNT(shifts16); i++) {
    check(2 * i, (uint16_t)((int16_t)s[i].value >> s[i].count), (uint16_t)s[i].sar);
    check(2 * i + 1, (uint16_t)__mspabi_srai((int16_t)s[i].value, s[i].count),
          (uint16_t)s[i].sar);
  }
  check_end();

  check_begin("shl32");
  for (i = 0; i < COUNT(shifts32); i++)
    check(i, t[i].value << t[i].count, t[i].shl);
  check_end();

  check_begin("shr32");
  for (i = 0; i < COUNT(shifts32); i++)
    check(i, t[i].value >> t[i].count, t[i].shr);
  check_end();

  check_begin("sar32");
  for (i = 0; i < COUNT(shifts32); i++)
    check(i, (uint32_t)((int32_t)t[i].value >> t[i].count), (uint32_t)t[i].sar);
  check_end();
}

/* ---- zero operands -------------------------------------------------------- */

/* Division by zero is no C operation, but a helper must still come back: the
   quotient is all ones (signed: -1, or 1 for a negative dividend) and the
   remainder is the dividend. A zero multiplier gives 0. */
static const uint32_t zero_cases[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

static void test_zero(void) {
  const volatile uint32_t *v = VOL(zero_cases);
  volatile uint16_t zero16 = 0;
  volatile uint32_t zero32 = 0;
  uint16_t i;

  check_begin("zero16");
  for (i = 0; i < COUNT(zero_cases); i++) {
    uint16_t a = (uint16_t)v[i];
    int16_t sa = (int16_t)a;
    check(6 * i, (uint16_t)(a * zero16), 0);
    check(6 * i + 1, (uint16_t)(zero16 * a), 0);
    check(6 * i + 2, (uint16_t)(a / zero16), 0xFFFF);
    check(6 * i + 3, (uint16_t)(a % zero16), a);
    check(6 * i + 4, (uint16_t)(sa / (int16_t)zero16), (uint16_t)(sa < 0 ? 1 : -1));
    check(6 * i + 5, (uint16_t)(sa % (int16_t)zero16), a);
  }
  check_end();

  check_begin("zero32");
  for (i = 0; i < COUNT(zero_cases); i++) {
    uint32_t a = v[i];
    int32_t sa = (int32_t)a;
    check(6 * i, a * zero32, 0);
    check(6 * i + 1, zero32 * a, 0);
    check(6 * i + 2, a / zero32, 0xFFFFFFFF);
    check(6 * i + 3, a % zero32, a);
    check(6 * i + 4, (uint32_t)(sa / (int32_t)zero32), (uint32_t)(sa < 0 ? 1 : -1));
    check(6 * i + 5, (uint32_t)(sa % (int32_t)zero32), a);
  }
  check_end();
}

int main(void) {
  test16();
  test32();
  test_shifts();
  test_zero();
  return check_failures() != 0;  /* the exit status of a run with -e */
}
