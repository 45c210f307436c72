/* Serial port 0: characters in; characters, text and numbers out. None of
   it calls the arithmetic helpers, so a test image can report on them. */
#pragma once
#include <stdint.h>

void ser_putc(char c);
char ser_getc(void);          /* waits for the next received byte */
void ser_puts(const char *s);
void ser_hex16(uint16_t v);   /* four upper-case digits */
void ser_hex32(uint32_t v);   /* eight upper-case digits */
void ser_udec(uint16_t v);    /* decimal, no leading zeros */
