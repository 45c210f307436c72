// The machine state: all zero at program start.
#include "mcu/state.h"

#include "mcu/decode.h"
#include "mcu/mcu.h"

uint8_t memory[0x10000];
uint16_t reg[16];
uint64_t cycles;
uint8_t cycle_model = CYCLES_PLAIN;

uint64_t run_deadline = UINT64_MAX;
uint8_t watch_map[0x10000];
uint32_t watch_count;
WatchHit watch_hit;
