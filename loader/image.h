// Program images: an ELF executable or an Intel HEX file, told apart by the
// first four bytes (the ELF signature). Same buffer contract and results as
// the two loaders (hex.h, elf.h).
#pragma once
#include <cstdint>

int image_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded = nullptr);

// When set, both loaders mark here (with 1) every byte that they store, so
// that a caller can tell which addresses an image holds. Indexed like the
// buffer; at least as long as its capacity.
extern uint8_t* image_written;
