// The pins of ports P1..P6 as the outside sees them, for the peripherals that
// drive or read them and for the host (trace, stimulus). Offered by the port
// module (port.cpp). A pin is named by port (1-6) and bit (0-7).
#pragma once
#include <cstdint>

#include "mcu/io.h"

constexpr unsigned PIN_PORTS = 6;

// A peripheral function's output level at a pin (timer OUTx, SIMO, UCLK,
// UTXD). It shows on the pin while PxSEL selects the function and the pin
// is an output (PxDIR, or the function's own direction).
void pin_function_out(unsigned port, unsigned bit, bool level);
// The same for a change that fell due at `when` (at or before sim_now()):
// the observer hears of it at that time.
void pin_function_out_at(unsigned port, unsigned bit, bool level, SimTime when);
// Whether the pin shows its function's output (PxSEL set and the pin an
// output).
bool pin_shows_function(unsigned port, unsigned bit);
// Where a selected function sets its pin's direction itself (the data
// sheets' direction control from the module: UTXD always an output, URXD an
// input, the SPI pins by master or slave), PxDIR does not count while PxSEL
// selects it. PIN_DIR_PORT gives the choice back to PxDIR.
enum : uint8_t { PIN_DIR_PORT, PIN_DIR_OUT, PIN_DIR_IN };
void pin_function_direction(unsigned port, unsigned bit, uint8_t dir);
// The level that the pin's input sees (PxIN, capture inputs, URXD, SOMI):
// the host's drive for an input, the pin's own output otherwise.
bool pin_input(unsigned port, unsigned bit);
// The analog voltage at a pin in millivolts (ADC12, Comparator_A): the host's
// voltage, else 0 or AVcc (3000 mV) from the digital level.
uint32_t pin_millivolts(unsigned port, unsigned bit);

// The host drives an input: a digital level, or a voltage (which also sets
// the digital level, high from half of AVcc up).
void pin_drive(unsigned port, unsigned bit, bool level);
// The same for a drive that fell due at `when` (at or before sim_now()): the
// observer hears of it at that time.
void pin_drive_at(unsigned port, unsigned bit, bool level, SimTime when);
void pin_drive_millivolts(unsigned port, unsigned bit, uint32_t mv);

// Called for every change of an input's level (after PxIN and the port's
// interrupt flags are updated): timer captures, the USART receivers.
void pin_on_input(unsigned port, unsigned bit, void (*fn)(unsigned port, unsigned bit, bool level));
// Called after every drive of the host (pin_drive, pin_drive_millivolts),
// whether the level changes or not, for those that read pin_millivolts
// (Comparator_A); at most two per pin.
void pin_on_voltage(unsigned port, unsigned bit, void (*fn)(unsigned port, unsigned bit));

// The level visible on a pin (what a logic analyser sees), and the observer
// that hears every change of it with the time (the trace writer); null none.
bool pin_level(unsigned port, unsigned bit);
extern void (*pin_observer)(unsigned port, unsigned bit, bool level, SimTime when);
