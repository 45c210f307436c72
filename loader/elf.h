// ELF loader: 32-bit little-endian MSP430 executables. The file bytes of each
// loadable (PT_LOAD) segment go straight into a caller's buffer at the
// segment's physical address, as the HEX loader stores its records; the
// memory-only rest of a segment (.bss) is left alone. Progress and errors are
// printed on standard output, one line each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Returns 0 success, 1 file cannot be opened or read, 3 a segment reaches
// past capacity, 4 malformed or not an MSP430 executable. A failed load
// stores nothing. After a success, *loaded (when given) holds the number of
// bytes stored.
int elf_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded = nullptr);

// The same on an open stream from its position to its end; the stream stays
// open, path is only shown.
int elf_load_stream(std::FILE* f, const char* path, uint8_t* buffer, uint32_t capacity,
                    long* loaded = nullptr);

// The same on the file's bytes in memory; reads nothing outside them. Prints
// everything but the "Loading ELF" line.
int elf_load_bytes(const uint8_t* bytes, size_t size, uint8_t* buffer, uint32_t capacity,
                   long* loaded = nullptr);

// True when the bytes start with the ELF signature (0x7F 'E' 'L' 'F').
bool elf_signature(const uint8_t* bytes, size_t size);
