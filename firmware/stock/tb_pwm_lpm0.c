/* Timer_B7 in up mode from SMCLK, 512 counts a period: TB0 toggles on P4.0,
 * TB1..TB6 make reset/set PWM on P4.1..P4.6. The CPU sleeps in LPM0 with
 * interrupts off for good, while the outputs go on. */
#include <msp430.h>

int main(void)
{
    WDTCTL = WDTPW + WDTHOLD;
    P4DIR |= 0x7F;
    P4SEL |= 0x7F;
    TBCCR0 = 512 - 1;
    TBCCTL0 = OUTMOD_4;
    TBCCTL1 = OUTMOD_7;
    TBCCR1 = 384;
    TBCCTL2 = OUTMOD_7;
    TBCCR2 = 128;
    TBCCTL3 = OUTMOD_7;
    TBCCR3 = 256;
    TBCCTL4 = OUTMOD_7;
    TBCCR4 = 32;
    TBCCTL5 = OUTMOD_7;
    TBCCR5 = 500;
    TBCCTL6 = OUTMOD_7;
    TBCCR6 = 1;
    TBCTL = TBSSEL_2 + MC_1;
    _BIS_SR(LPM0_bits);
    return 0;
}
