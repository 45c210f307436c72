/* Peripheral registers of the simulated chip, as our images use them. */
#pragma once
#include <stdint.h>

#define REG8(addr) (*(volatile uint8_t *)(addr))
#define REG16(addr) (*(volatile uint16_t *)(addr))

/* Serial port 0 (wired to the console). */
#define IFG1 REG8(0x0002)
#define U0RXBUF REG8(0x0076)
#define U0TXBUF REG8(0x0077)
#define URXIFG0 0x40
#define UTXIFG0 0x80

/* Watchdog: writes need the password in the high byte, reads show 0x69. */
#define WDTCTL REG16(0x0120)
#define WDTPW 0x5A00
#define WDTHOLD 0x0080

/* Flash controller: writes need the password, reads show 0x96. */
#define FCTL1 REG16(0x0128)
#define FCTL2 REG16(0x012A)
#define FCTL3 REG16(0x012C)
#define FWKEY 0xA500
#define FRKEY 0x9600
#define ERASE 0x0002
#define MERAS 0x0004
#define WRT 0x0040
#define LOCK 0x0010

/* Hardware multiplier: the first operand's register picks the mode, the
   write of OP2 multiplies. */
#define MPY REG16(0x0130)
#define MAC REG16(0x0134)
#define OP2 REG16(0x0138)
#define RESLO REG16(0x013A)
#define RESHI REG16(0x013C)
