/* Timer_A CCR0 in up mode wakes main ten times from LPM0; the handler
 * toggles P1.0 and leaves LPM0 with LPM0_EXIT. GCC's attribute form, the
 * header's LPM macros. Returns 42 when all ten wake-ups came. */
#include <msp430.h>

#define WAKE_UPS 10

volatile unsigned int ticks;

__attribute__((interrupt(TIMERA0_VECTOR))) void timer_a0_isr(void) {
  P1OUT ^= 0x01;
  ++ticks;
  LPM0_EXIT;
}

int main(void) {
  WDTCTL = WDTPW + WDTHOLD;
  P1DIR |= 0x01;
  CCTL0 = CCIE;
  CCR0 = 1000 - 1;
  TACTL = TASSEL_2 + MC_1;  /* SMCLK, up to CCR0 */
  while (ticks < WAKE_UPS)
    _BIS_SR(LPM0_bits + GIE);
  _DINT();
  return ticks == WAKE_UPS ? 42 : 1;
}
