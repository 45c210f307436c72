/* The interactive demo: a banner, a line editor and a few commands that show
   what the simulated chip does (terminal colours, hardware multiplier,
   memory, timing). exit ends the run by jumping to 0xFFFF. */
#include <stdint.h>

#include "lineedit.h"
#include "msp430.h"
#include "serial.h"
#include "vt.h"

#define PROMPT "\033[32;40mcorvane>\033[0m "
#define MAX_WORDS 4
#define DUMP_DEFAULT 64
#define DUMP_MAX 4096
#define FLASH_FIRST 0x1100

/* ---- output helpers ---- */

static void put_hex8(uint8_t v) {
  static const char digits[] = "0123456789ABCDEF";
  ser_putc(digits[v >> 4]);
  ser_putc(digits[v & 0xF]);
}

static void line(const char *text) {
  ser_puts(text);
  vt_newline();
}

static uint16_t text_len(const char *s) {
  uint16_t n = 0;
  while (s[n])
    n++;
  return n;
}

/* ---- numbers ---- */

/* Reads a whole word as a number up to 0xFFFF: decimal, or hexadecimal with
   0x in front or when hex is set. Returns 0 on success. */
static int parse_u16(const char *s, int hex, uint16_t *out) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = 1;
    s += 2;
  }
  if (!*s)
    return 1;
  uint32_t v = 0;
  for (; *s; s++) {
    uint8_t d;
    if (*s >= '0' && *s <= '9')
      d = (uint8_t)(*s - '0');
    else if (hex && *s >= 'a' && *s <= 'f')
      d = (uint8_t)(*s - 'a' + 10);
    else if (hex && *s >= 'A' && *s <= 'F')
      d = (uint8_t)(*s - 'A' + 10);
    else
      return 1;
    v = hex ? (v << 4) + d : (v << 3) + (v << 1) + d;
    if (v > 0xFFFF)
      return 1;
  }
  *out = (uint16_t)v;
  return 0;
}

static void bad_number(const char *word) {
  ser_puts("Not a number from 0 to 65535: ");
  line(word);
}

/* ---- memory as the chip wants it read ---- */

/* Address 0 is a register here, not a null pointer: reads go through asm so
   the compiler cannot treat them as undefined. */
static uint8_t read8(uint16_t addr) {
  uint8_t v;
  __asm__ volatile("mov.b @%1, %0" : "=r"(v) : "r"(addr));
  return v;
}

static uint16_t read16(uint16_t addr) {
  uint16_t v;
  __asm__ volatile("mov @%1, %0" : "=r"(v) : "r"(addr));
  return v;
}

/* The 16-bit peripheral area is read by words. The receive buffers are not
   read at all, since a read would swallow a typed character: -1. */
static int16_t peek(uint16_t addr) {
  if (addr == 0x0076 || addr == 0x007E)
    return -1;
  if (addr >= 0x0100 && addr < 0x0200) {
    uint16_t w = read16(addr & 0xFFFE);
    return (int16_t)((addr & 1) ? w >> 8 : w & 0xFF);
  }
  return read8(addr);
}

/* ---- commands ---- */

struct command {
  const char *name;
  const char *args;
  const char *help;
  void (*run)(int argc, char **argv);
};

static void cmd_help(int argc, char **argv);

static void cmd_mul(int argc, char **argv) {
  uint16_t a, b;
  if (argc != 3) {
    line("usage: mul A B");
    return;
  }
  if (parse_u16(argv[1], 0, &a))
    bad_number(argv[1]);
  else if (parse_u16(argv[2], 0, &b))
    bad_number(argv[2]);
  else {
    MPY = a;
    OP2 = b;
    uint32_t product = ((uint32_t)RESHI << 16) | RESLO;
    ser_udec(a);
    ser_puts(" * ");
    ser_udec(b);
    ser_puts(" = ");
    put_u32(product);
    ser_puts(" (0x");
    ser_hex32(product);
    line(")");
  }
}

static void cmd_dump(int argc, char **argv) {
  uint16_t addr, count = DUMP_DEFAULT;
  if (argc < 2 || argc > 3) {
    line("usage: dump ADDR [N]");
    return;
  }
  if (parse_u16(argv[1], 1, &addr)) {
    bad_number(argv[1]);
    return;
  }
  if (argc == 3 && parse_u16(argv[2], 0, &count)) {
    bad_number(argv[2]);
    return;
  }
  if (count == 0 || count > DUMP_MAX) {
    line("N is from 1 to 4096");
    return;
  }
  /* Stops at the top of memory rather than wrapping to the registers. */
  uint16_t left = (uint16_t)(0 - addr);
  if (addr != 0 && count > left)
    count = left;
  while (count) {
    uint16_t n = count < 16 ? count : 16;
    int16_t bytes[16];
    for (uint16_t i = 0; i < n; i++)
      bytes[i] = peek((uint16_t)(addr + i));
    ser_hex16(addr);
    ser_puts(": ");
    for (uint16_t i = 0; i < 16; i++) {
      if (i >= n)
        ser_puts("   ");
      else if (bytes[i] < 0)
        ser_puts("-- ");
      else {
        put_hex8((uint8_t)bytes[i]);
        ser_putc(' ');
      }
    }
    ser_putc(' ');
    for (uint16_t i = 0; i < n; i++)
      ser_putc(bytes[i] >= ' ' && bytes[i] < 127 ? (char)bytes[i] : '.');
    vt_newline();
    addr = (uint16_t)(addr + n);
    count = (uint16_t)(count - n);
  }
}

/* CRC-16/CCITT (polynomial 0x1021, start 0xFFFF, no reflection), a nibble
   at a time: entry i is the remainder of i followed by 12 zero bits. */
static const uint16_t crc_nibble[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};

static uint16_t crc_step(uint16_t crc, uint8_t nibble) {
  return (uint16_t)((crc << 4) ^ crc_nibble[(crc >> 12) ^ nibble]);
}

static void cmd_crc(int argc, char **argv) {
  (void)argv;
  if (argc != 1) {
    line("usage: crc");
    return;
  }
  uint16_t crc = 0xFFFF;
  uint16_t addr = FLASH_FIRST;
  do {
    uint8_t b = read8(addr);
    crc = crc_step(crc, b >> 4);
    crc = crc_step(crc, b & 0xF);
  } while (++addr != 0);
  ser_puts("CRC-16/CCITT of 1100-FFFF: 0x");
  ser_hex16(crc);
  vt_newline();
}

/* Burns one second at 4 MHz: 1000 rounds of exactly 4000 cycles, each
   ending with a look at the receive flag. Non-zero when a key cut it short. */
static int burn_second(void) {
  uint16_t ms = 1000, n;
  __asm__ volatile(
      "1:  mov   #1330, %1\n"        /* 2 cycles */
      "2:  dec   %1\n"               /* 1 */
      "    jnz   2b\n"               /* 2; the inner loop burns 1330 x 3 = 3990 */
      "    bit.b #0x40, &0x0002\n"   /* 3: URXIFG0 */
      "    jnz   3f\n"               /* 2 */
      "    dec   %0\n"               /* 1 */
      "    jnz   1b\n"               /* 2 */
      "3:\n"
      : "+r"(ms), "=&r"(n)
      :
      : "cc");
  return ms != 0;
}

static void cmd_count(int argc, char **argv) {
  uint16_t seconds = 0; /* 0: until a key */
  if (argc > 2) {
    line("usage: count [N]");
    return;
  }
  if (argc == 2 && (parse_u16(argv[1], 0, &seconds) || seconds == 0)) {
    line("N is from 1 to 65535");
    return;
  }
  line("Counting seconds of 4,000,000 cycles (assumes -f 4000000); a key stops.");
  ser_puts("Elapsed: 0 s");
  for (uint16_t s = 1;; s++) {
    if (burn_second()) {
      key_get(); /* the key that stopped it is no command */
      vt_newline();
      line("Stopped.");
      return;
    }
    ser_puts("\rElapsed: ");
    ser_udec(s);
    ser_puts(" s");
    if (s == seconds)
      break;
  }
  vt_newline();
  line("Done.");
}

static const char *const color_names[8] = {"black", "red",  "green", "yellow",
                                           "blue",  "magenta", "cyan", "white"};

/* Rows are backgrounds 40-47, columns foregrounds 30-37; each cell shows its
   own parameters. */
static void cmd_colors(int argc, char **argv) {
  (void)argv;
  if (argc != 1) {
    line("usage: colors");
    return;
  }
  ser_puts("bg\\fg   ");
  for (uint16_t fg = 0; fg < 8; fg++) {
    ser_puts(color_names[fg]);
    vt_repeat(' ', (uint16_t)(8 - text_len(color_names[fg])));
  }
  vt_newline();
  for (uint16_t bg = 0; bg < 8; bg++) {
    ser_puts(color_names[bg]);
    vt_repeat(' ', (uint16_t)(8 - text_len(color_names[bg])));
    for (uint16_t fg = 0; fg < 8; fg++) {
      vt_color(fg, bg);
      ser_puts("  3");
      ser_putc((char)('0' + fg));
      ser_puts(";4");
      ser_putc((char)('0' + bg));
      ser_putc(' ');
    }
    vt_normal();
    vt_newline();
  }
}

static void cmd_clear(int argc, char **argv) {
  (void)argc;
  (void)argv;
  vt_clear();
}

static void cmd_exit(int argc, char **argv) {
  (void)argc;
  (void)argv;
  line("Goodbye.");
  /* No code lives at 0xFFFF: the simulator ends the run there. */
  __asm__ volatile("mov #-1, r0");
  __builtin_unreachable();
}

static const struct command commands[] = {
    {"help", "", "lists the commands", cmd_help},
    {"mul", "A B", "A times B on the hardware multiplier (MPY, OP2, RESHI:RESLO)", cmd_mul},
    {"dump", "ADDR [N]", "N bytes (default 64) from ADDR (hex), in hex and ASCII", cmd_dump},
    {"crc", "", "CRC-16/CCITT of the flash image 1100-FFFF", cmd_crc},
    {"count", "[N]", "counts N seconds, or until a key; assumes -f 4000000", cmd_count},
    {"colors", "", "the table of the 8 x 8 colours", cmd_colors},
    {"clear", "", "clears the screen", cmd_clear},
    {"exit", "", "says goodbye and ends the run", cmd_exit},
};
#define COMMAND_COUNT (sizeof commands / sizeof commands[0])

static void cmd_help(int argc, char **argv) {
  (void)argc;
  (void)argv;
  line("Commands:");
  for (uint16_t i = 0; i < COMMAND_COUNT; i++) {
    ser_puts("  ");
    ser_puts(commands[i].name);
    ser_putc(' ');
    ser_puts(commands[i].args);
    vt_repeat(' ', (uint16_t)(15 - text_len(commands[i].name) - text_len(commands[i].args)));
    line(commands[i].help);
  }
  line("Numbers are decimal, or hexadecimal after 0x; ADDR is always hexadecimal.");
}

static int same_word(const char *a, const char *b) {
  for (; *a && *b; a++, b++) {
    char c = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
    if (c != *b)
      return 0;
  }
  return *a == *b;
}

/* Splits the line in place at spaces; more than MAX_WORDS words count as
   MAX_WORDS + 1, which no command accepts. */
static int split_words(char *text, char **words) {
  int n = 0;
  for (;;) {
    while (*text == ' ')
      text++;
    if (!*text)
      return n;
    if (n == MAX_WORDS)
      return n + 1;
    words[n++] = text;
    while (*text && *text != ' ')
      text++;
    if (*text)
      *text++ = 0;
  }
}

static void run_line(char *text) {
  char *words[MAX_WORDS];
  int n = split_words(text, words);
  if (n == 0)
    return;
  for (uint16_t i = 0; i < COMMAND_COUNT; i++) {
    if (same_word(words[0], commands[i].name)) {
      commands[i].run(n, words);
      return;
    }
  }
  ser_puts("Unknown command: ");
  ser_puts(words[0]);
  line(" (help lists the commands)");
}

/* ---- banner ---- */

static void at(uint16_t row, uint16_t col, uint16_t fg, uint16_t bg, const char *text) {
  vt_goto(row, col);
  vt_color(fg, bg);
  ser_puts(text);
}

/* Fits an 80 x 24 window and stays off its last column, where a character
   would wrap the cursor. */
static void banner(void) {
  vt_normal();
  vt_clear();
  for (uint16_t row = 2; row <= 3; row++) {
    vt_goto(row, 2);
    vt_color(WHITE, BLUE);
    vt_repeat(' ', 78);
  }
  at(2, 18, YELLOW, BLUE, "Corvane - an MSP430 instruction-set simulator");
  at(3, 8, WHITE, BLUE, "demo firmware: VT100 terminal, hardware multiplier, paced clock");
  at(5, 3, CYAN, BLACK, "Simulator keys");
  at(6, 5, YELLOW, BLACK, "Ctrl-X");
  at(6, 13, WHITE, BLACK, "ends the run");
  at(7, 5, YELLOW, BLACK, "Ctrl-B");
  at(7, 13, WHITE, BLACK, "enters the debugger: Enter/Space step, B breakpoint,");
  at(8, 13, WHITE, BLACK, "C steps over, G goes on");
  at(10, 3, CYAN, BLACK, "Line editing");
  at(11, 5, WHITE, BLACK, "Left/Right, Home/End, Backspace, Delete; Up recalls the last line,");
  at(12, 5, WHITE, BLACK, "Down clears it, ESC drops it");
  at(14, 3, GREEN, BLACK, "Type help for the commands, exit to leave.");
  vt_normal();
  vt_goto(16, 1);
}

int main(void) {
  static char text[LINE_MAX + 1];
  banner();
  for (;;) {
    if (line_read(PROMPT, text) > 0)
      run_line(text);
  }
}
