/* Terminal side of the demo: keys from serial port 0, and the VT100
   sequences that Corvane's terminal understands (clear, cursor position,
   colours, erase to end of line) on its output. */
#pragma once
#include <stdint.h>

enum { BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE };

/* Waits for the next received character. */
uint8_t key_get(void);
/* Non-zero when a received character waits in U0RXBUF. */
int key_waiting(void);

void vt_clear(void);                        /* blank window, cursor top-left */
void vt_goto(uint16_t row, uint16_t col);   /* 1-based */
void vt_color(uint16_t fg, uint16_t bg);    /* colour indexes 0-7 */
void vt_normal(void);                       /* white on black */
void vt_erase_eol(void);                    /* from the cursor to the line's end */
void vt_newline(void);                      /* CR LF */
void vt_repeat(char c, uint16_t n);
void vt_back(uint16_t n);                   /* n backspaces: cursor left */

void put_u32(uint32_t v);                   /* decimal, no leading zeros */
