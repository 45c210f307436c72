// The special function registers IE1/IE2, IFG1/IFG2 and ME1/ME2: the
// interrupt enables, flags and module enables that several peripherals
// share. A peripheral sets and clears its flags here and hears every change,
// so that it recomputes its request lines.
#pragma once
#include <cstdint>

constexpr uint16_t SFR_IE1 = 0x0000;
constexpr uint16_t SFR_IE2 = 0x0001;
constexpr uint16_t SFR_IFG1 = 0x0002;
constexpr uint16_t SFR_IFG2 = 0x0003;
constexpr uint16_t SFR_ME1 = 0x0004;
constexpr uint16_t SFR_ME2 = 0x0005;

// Sets or clears bits of one of the six registers (addr: its address), then
// tells every listener.
void sfr_set_flag(uint16_t addr, uint8_t bits);
void sfr_clear_flag(uint16_t addr, uint8_t bits);
// A listener called after any change of IE/IFG/ME, by firmware or by a
// peripheral.
void sfr_on_change(void (*fn)());
