// USART0 and USART1 of the F1xx: UART mode with its baud-rate generator
// and modulation, each character taking its time on the line, and SPI master
// mode shifting bytes through the SIMO, SOMI and UCLK pins. The UART side
// of each port talks to serial_host[n] (mcu/io.h): a byte goes to the host
// when its stop bits are on the line, and a byte from the host enters
// UxRXBUF one character time after the idle receiver takes it. The host
// calls serial_rx_wake[n] when a byte becomes ready; the receiver also
// looks whenever a character ends and at every access to its registers.
#pragma once
#include <cstdint>

#include "chip/device.h"

// Registers both ports' registers, events and interrupt acceptance.
void usart_attach(const Device& d);
