//******************************************************************************
//  The watchdog as an interval timer (0.5 ms at SMCLK 1 MHz): its interrupt
//  toggles P1.0 and, every fourth time, leaves LPM0 so that main counts.
//  TI's forms: #pragma vector, __interrupt, __bis_SR_register and
//  __bic_SR_register_on_exit. main never returns.
//******************************************************************************
#include <msp430.h>

volatile unsigned int intervals;
volatile unsigned int rounds;

void main(void)
{
  WDTCTL = WDT_MDLY_0_5;                    // interval timer
  IE1 |= WDTIE;                             // enable its interrupt
  P1DIR |= 0x01;                            // P1.0 output

  for (;;)
  {
    __bis_SR_register(LPM0_bits + GIE);     // LPM0, interrupts on
    __no_operation();
    rounds++;
  }
}

// Watchdog interval timer
#pragma vector=WDT_VECTOR
__interrupt void watchdog_timer(void)
{
  P1OUT ^= 0x01;                            // toggle P1.0
  if ((++intervals & 3) == 0)
    __bic_SR_register_on_exit(LPM0_bits);   // wake main
}
