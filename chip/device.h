// The devices that -m selects: one constant row each, with its memory map,
// the peripherals it has, where their interrupts go and how its USART flags
// are laid out. The rows live in device.cpp; chip_select (chip.h) attaches
// what a row names.
#pragma once
#include <cstdint>

struct MemRange {
  uint16_t first, last;  // inclusive; first > last: none
};

// Peripherals of the family, simulated or not.
enum PeriphId : unsigned {
  PER_WDT,
  PER_BCS,
  PER_FLASH,
  PER_MPY,
  PER_TIMER_A3,
  PER_TIMER_B,     // 3 or 7 capture/compare blocks: Device::timer_b_blocks
  PER_PORTS,       // P1..Pn: Device::ports
  PER_USART0,
  PER_USART1,
  PER_ADC12,
  PER_COMP_A,
  // present on some devices, registers only (one diagnostic on first use)
  PER_ADC10,
  PER_DAC12,
  PER_DMA,
  PER_I2C,
  PER_SVS,
  PER_COUNT
};
constexpr uint32_t per_bit(PeriphId p) { return 1u << p; }

// Interrupt sources whose vector differs between devices.
enum IrqSource : unsigned {
  IS_NMI,        // NMIIFG, OFIFG, ACCVIFG
  IS_WDT,
  IS_TIMER_A0,   // TACCR0 CCIFG
  IS_TIMER_A1,   // TACCR1-2 CCIFG, TAIFG (TAIV)
  IS_TIMER_B0,
  IS_TIMER_B1,
  IS_USART0_RX,
  IS_USART0_TX,
  IS_USART1_RX,
  IS_USART1_TX,
  IS_PORT1,
  IS_PORT2,
  IS_ADC,        // ADC12 (ADC12IV) or ADC10
  IS_COMP_A,
  IS_DAC_DMA,
  IS_COUNT
};

struct Device {
  const char* name;        // as -m and corvane-cc -mmcu take it: "msp430f149"
  MemRange ram;
  MemRange info;           // information memory, 128-byte segments
  MemRange boot;           // boot ROM (reads only)
  MemRange flash;          // main flash, 512-byte segments
  uint32_t peripherals;    // per_bit(PER_...) of everything present
  uint32_t simulated;      // the subset that is modelled; the rest is registers only
  uint8_t ports;           // P1..Pn
  uint8_t timer_b_blocks;  // 0, 3 or 7
  bool usart0_in_ifg2;     // USART0's flags in IFG2/IE2/ME2 (F12x2) rather than IFG1/IE1/ME1
  int8_t vector[IS_COUNT]; // vector number (0-15, see mcu/io.h) of each source; -1 none
};

// Every row, then a row whose name is null.
extern const Device devices[];
// The row of that name, or null.
const Device* device_find(const char* name);
// The selected device, or null (the specified chip).
extern const Device* device;
