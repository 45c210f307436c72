/* Self-checks of the test images. A group of checks prints "ok NAME" when
   every check passed; each failed check prints
   "FAIL NAME ROW: got GOT want WANT" at once. */
#pragma once
#include <stdint.h>

void check_begin(const char *group);
/* Compares one result; row tells the case apart in the report. */
void check(uint16_t row, uint32_t got, uint32_t want);
/* Prints the group's "ok" line when nothing failed; returns the failures. */
uint16_t check_end(void);
/* Failed checks of all groups so far. */
uint16_t check_failures(void);
