// Code page 437: the glyph of every byte as a Unicode code point and as UTF-8,
// and the way back from a typed character to its byte.
#pragma once
#include <cstdint>

// Code point of the glyph that byte b shows (0 for byte 0, which shows blank).
uint32_t cp437_code_point(uint8_t b);

// UTF-8 of the glyph of byte b; byte 0 gives a space. Never a control code.
struct Utf8Glyph {
  uint8_t len;
  char bytes[3];
};
const Utf8Glyph& cp437_utf8(uint8_t b);

// The byte 0x80-0xFF whose glyph is code point cp, or -1 when none has it.
int cp437_from_code_point(uint32_t cp);
