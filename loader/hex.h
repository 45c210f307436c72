// Intel HEX loader (record types 00 and 01, 16-bit addresses). Stores data
// bytes straight into a caller's buffer and prints its progress and errors on
// standard output.
#pragma once
#include <cstdint>
#include <cstdio>

// Returns 0 success, 1 file cannot be opened, 2 checksum error (also for a
// malformed record), 3 a data byte's address is not below capacity. After a
// success, *loaded_bytes (when given) holds the number of bytes stored.
int hex_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded_bytes = nullptr);
// The same on an open stream, which stays open; path is only shown.
int hex_load_stream(std::FILE* f, const char* path, uint8_t* buffer, uint32_t capacity,
                    long* loaded_bytes = nullptr);

// Reads the two hexadecimal digits at *pos as one byte, advances *pos by two
// when they form a number (never past the text's end), adds the value to
// *checksum. Returns the byte; *ok (when given) tells whether a number was read.
uint8_t hex_read_byte(const char** pos, uint8_t* checksum, bool* ok = nullptr);
