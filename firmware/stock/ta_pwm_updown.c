/* Timer_A PWM in up/down mode from SMCLK, CCR0 = 100 (200 counts a
 * period): TA1 toggle/set with CCR1 = 25 on P1.2, TA2 toggle/reset with
 * CCR2 = 75 on P1.3. The CPU sleeps in LPM0, interrupts off. */
#include <msp430.h>

int main(void)
{
    WDTCTL = WDTPW + WDTHOLD;
    P1DIR |= BIT2 + BIT3;
    P1SEL |= BIT2 + BIT3;
    CCR0 = 100;
    CCTL1 = OUTMOD_6;
    CCR1 = 25;
    CCTL2 = OUTMOD_2;
    CCR2 = 75;
    TACTL = TASSEL_2 + MC_3;
    __bis_SR_register(CPUOFF);
    return 0;
}
