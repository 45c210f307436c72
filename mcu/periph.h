// Side effects of the peripheral registers, called by the memory bus after its
// alignment and width diagnostics and before it stores. Addresses are already
// rounded to even for word accesses.
#pragma once
#include <cstdint>

// A read in 0x0000-0x00FF: the receive buffers clear their flags.
void periph_read8(uint16_t addr);
// A write in 0x0000-0x00FF: the transmit buffers. The caller stores after it.
void periph_write8(uint16_t addr, uint16_t value);
// A write in 0x0100-0x01FF: passwords and the multiplier. Returns false when
// the write is dropped (a password violation, which resets the CPU); may
// replace *value with the value to store.
bool periph_write16(uint16_t addr, uint16_t* value);
