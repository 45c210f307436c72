/* Timer_A PWM in up mode from SMCLK, 100 counts a period: TA1 reset/set
 * with CCR1 = 25 on P1.2, TA2 set/reset with CCR2 = 75 on P1.3. main keeps
 * the CPU busy writing P1OUT from a table (P1.0 toggles). */
#include <msp430.h>

static volatile unsigned char levels[4] = {BIT0, 0, BIT0, 0};

int main(void)
{
    unsigned int k = 0;

    WDTCTL = WDTPW + WDTHOLD;
    P1DIR |= BIT0 + BIT2 + BIT3;
    P1SEL |= BIT2 + BIT3;
    CCR0 = 100 - 1;
    CCTL1 = OUTMOD_7;
    CCR1 = 25;
    CCTL2 = OUTMOD_3;
    CCR2 = 75;
    TACTL = TASSEL_2 + MC_1;
    for (;;) {
        P1OUT = levels[k & 3];
        ++k;
    }
}
