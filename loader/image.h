// Program images: an ELF executable or an Intel HEX file, told apart by the
// first four bytes (the ELF signature). Same buffer contract and results as
// the two loaders (hex.h, elf.h).
#pragma once
#include <cstdint>

int image_load(const char* path, uint8_t* buffer, uint32_t capacity, long* loaded = nullptr);
