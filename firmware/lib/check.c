#include "check.h"

#include "serial.h"

static const char *current;
static uint16_t failures;
static uint16_t all_failures;

void check_begin(const char *group) {
  current = group;
  failures = 0;
}

void check(uint16_t row, uint32_t got, uint32_t want) {
  if (got == want)
    return;
  failures++;
  all_failures++;
  ser_puts("FAIL ");
  ser_puts(current);
  ser_putc(' ');
  ser_udec(row);
  ser_puts(": got ");
  ser_hex32(got);
  ser_puts(" want ");
  ser_hex32(want);
  ser_putc('\n');
}

uint16_t check_end(void) {
  if (failures == 0) {
    ser_puts("ok ");
    ser_puts(current);
    ser_putc('\n');
  }
  return failures;
}

uint16_t check_failures(void) { return all_failures; }
