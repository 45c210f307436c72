#include "lineedit.h"

#include "serial.h"
#include "vt.h"

/* Keys after decoding: characters as themselves, the rest above 255. */
enum { K_NONE = 0x100, K_UP, K_DOWN, K_RIGHT, K_LEFT, K_HOME, K_END, K_DELETE };

enum {
  CH_CANCEL = 3,      /* Ctrl-C, and the ESC key */
  CH_BACKSPACE = 8,
  CH_ESC = 27,
  CH_DEL = 127        /* what the Delete key sends */
};

static char history[LINE_MAX + 1];
static uint8_t history_len;
static int after_cr; /* the last line ended with CR: a LF right after it is part of it */

/* A 27 always starts a sequence: the ESC key itself arrives as 3. The
   sequences are ESC [ letter, ESC O letter and ESC [ number ~; a modifier
   after ';' is read past. */
static uint16_t key_decode(void) {
  uint8_t c = key_get();
  if (c != CH_ESC)
    return c;
  c = key_get();
  if (c != '[' && c != 'O')
    return K_NONE;
  uint16_t n = 0;
  int modifier = 0;
  for (uint8_t len = 0; len < 8; len++) {
    c = key_get();
    if (c >= '0' && c <= '9') {
      if (!modifier && n < 100)
        n = (uint16_t)(n * 10 + (c - '0'));
      continue;
    }
    switch (c) {
    case ';': modifier = 1; continue;
    case 'A': return K_UP;
    case 'B': return K_DOWN;
    case 'C': return K_RIGHT;
    case 'D': return K_LEFT;
    case 'H': return K_HOME;
    case 'F': return K_END;
    case '~':
      switch (n) {
      case 1: case 7: return K_HOME;
      case 4: case 8: return K_END;
      case 3: return K_DELETE;
      default: return K_NONE;
      }
    default:
      return K_NONE;
    }
  }
  return K_NONE;
}

/* Shows the line from the cursor on, erases what an older, longer line left
   behind, and puts the cursor back. */
static void redraw_tail(const char *buf, uint8_t cur, uint8_t len) {
  for (uint8_t i = cur; i < len; i++)
    ser_putc(buf[i]);
  vt_erase_eol();
  vt_back((uint16_t)(len - cur));
}

static void remove_at(char *buf, uint8_t at, uint8_t len) {
  for (uint8_t i = at; i + 1 < len; i++)
    buf[i] = buf[i + 1];
}

/* Replaces the whole line by text (which may be the line itself). */
static void replace_line(char *buf, uint8_t *cur, uint8_t *len, const char *text, uint8_t n) {
  vt_back(*cur);
  for (uint8_t i = 0; i < n; i++)
    buf[i] = text[i];
  *cur = *len = n;
  for (uint8_t i = 0; i < n; i++)
    ser_putc(buf[i]);
  vt_erase_eol();
}

int line_read(const char *prompt, char *buf) {
  uint8_t len = 0, cur = 0;
  ser_puts(prompt);
  for (;;) {
    uint16_t k = key_decode();
    if (k == '\n' && after_cr) {
      after_cr = 0;
      continue;
    }
    after_cr = 0;
    switch (k) {
    case '\r':
    case '\n':
      after_cr = k == '\r';
      buf[len] = 0;
      vt_newline();
      if (len) {
        for (uint8_t i = 0; i <= len; i++)
          history[i] = buf[i];
        history_len = len;
      }
      return len;
    case CH_CANCEL:
      ser_puts("^C");
      vt_newline();
      buf[0] = 0;
      return -1;
    case CH_DEL:
    case K_DELETE:
      if (cur < len) {
        remove_at(buf, cur, len--);
        redraw_tail(buf, cur, len);
        break;
      }
      /* At the line's end there is nothing under the cursor: a terminal
         that sends DEL for Backspace means the character before it. */
      __attribute__((fallthrough));
    case CH_BACKSPACE:
      if (cur) {
        remove_at(buf, --cur, len--);
        vt_back(1);
        redraw_tail(buf, cur, len);
      }
      break;
    case K_LEFT:
      if (cur) {
        cur--;
        vt_back(1);
      }
      break;
    case K_RIGHT:
      if (cur < len)
        ser_putc(buf[cur++]);
      break;
    case K_HOME:
      vt_back(cur);
      cur = 0;
      break;
    case K_END:
      while (cur < len)
        ser_putc(buf[cur++]);
      break;
    case K_UP:
      if (history_len)
        replace_line(buf, &cur, &len, history, history_len);
      break;
    case K_DOWN:
      replace_line(buf, &cur, &len, buf, 0);
      break;
    default:
      if (k >= ' ' && k < CH_DEL && len < LINE_MAX) {
        for (uint8_t i = len; i > cur; i--)
          buf[i] = buf[i - 1];
        buf[cur] = (char)k;
        len++;
        for (uint8_t i = cur; i < len; i++)
          ser_putc(buf[i]);
        cur++;
        vt_back((uint16_t)(len - cur));
      }
      break;
    }
  }
}
