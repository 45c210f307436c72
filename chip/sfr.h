// The special function registers IE1, IE2, IFG1, IFG2, ME1 and ME2 at
// 0x0000-0x0005. Their bits belong to the peripherals (which read their
// enables from memory[]); this module owns the bytes: firmware writes store
// as written, then every listener runs so that its peripheral recomputes its
// request lines. Taking the non-maskable request clears NMIIE, OFIE and
// ACCVIE, as the chip does.
#pragma once
#include <cstdint>

#include "chip/device.h"

constexpr uint16_t SFR_IE1 = 0x0000;
constexpr uint16_t SFR_IE2 = 0x0001;
constexpr uint16_t SFR_IFG1 = 0x0002;
constexpr uint16_t SFR_IFG2 = 0x0003;
constexpr uint16_t SFR_ME1 = 0x0004;
constexpr uint16_t SFR_ME2 = 0x0005;

// IE1 / IFG1 bits of the core's sources.
constexpr uint8_t SFR_WDTIE = 0x01, SFR_WDTIFG = 0x01;
constexpr uint8_t SFR_OFIE = 0x02, SFR_OFIFG = 0x02;
constexpr uint8_t SFR_NMIIE = 0x10, SFR_NMIIFG = 0x10;
constexpr uint8_t SFR_ACCVIE = 0x20;
constexpr uint8_t SFR_NMI_ENABLES = SFR_NMIIE | SFR_OFIE | SFR_ACCVIE;

// Attached first by chip_select, so that it resets before the others: POR
// clears all six; PUC clears the enables, the module enables and every flag
// but WDTIFG (the peripherals set their own reset flags after it).
void sfr_attach(const Device& d);

// A peripheral sets or clears its flags (no listener runs: the caller
// recomputes its own lines).
void sfr_set_flag(uint16_t reg, uint8_t bits);
void sfr_clear_flag(uint16_t reg, uint8_t bits);
// Called after every firmware write of an SFR and after the NMI enables are
// cleared. At most 16 listeners; the same function once.
void sfr_on_change(void (*fn)());
