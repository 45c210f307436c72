// The flash controller (FCTL1/2/3 at 0x0128/0x012A/0x012C, password 0xA5,
// reads 0x96xx): byte and word writes, block writes, segment and mass
// erases timed by the flash timing generator (FSSEL and FN), BUSY and WAIT,
// LOCK, KEYV, and ACCVIFG with its NMI (ACCVIE, IE1 bit 5). It decides every
// CPU write into flash or information memory (io_flash_write). An operation
// started from code in flash holds the CPU until it ends; from RAM the CPU
// runs on and sees BUSY.
#pragma once
#include <cstdint>

#include "chip/device.h"

void flash_attach(const Device& d);

// Flash timing generator cycles of each operation (tFTG), from the family's
// guide.
constexpr uint32_t FLASH_WORD_CYCLES = 35;         // byte or word write
constexpr uint32_t FLASH_BLOCK_FIRST_CYCLES = 30;  // block write: the first word
constexpr uint32_t FLASH_BLOCK_NEXT_CYCLES = 21;   // each further one
constexpr uint32_t FLASH_BLOCK_END_CYCLES = 6;     // after BLKWRT is cleared
constexpr uint32_t FLASH_SEGMENT_CYCLES = 4819;    // segment erase
constexpr uint32_t FLASH_MASS_CYCLES = 5297;       // mass erase
// The timing generator's allowed range.
constexpr uint32_t FLASH_FTG_MIN_HZ = 257000;
constexpr uint32_t FLASH_FTG_MAX_HZ = 476000;
