// The machine state: all zero at program start.
#include "mcu/state.h"

uint8_t memory[0x10000];
uint16_t reg[16];
uint64_t cycles;
