/* Line editor on serial port 0: echo, Backspace, Delete, Left/Right,
   Home/End, Up to recall the previous line and Down to clear it. A line is
   short enough never to reach the terminal's last column, so backspaces
   alone move the cursor back. */
#pragma once
#include <stdint.h>

#define LINE_MAX 64

/* Shows prompt and reads one line into buf (LINE_MAX + 1 bytes, zero-ended);
   Enter (CR or LF) ends it and the result is its length. Ctrl-C or ESC, which
   both arrive as 3, drop the line: the result is then -1. */
int line_read(const char *prompt, char *buf);
