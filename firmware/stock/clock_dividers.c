/* The dividers: ACLK / 8 counted by Timer_A / 4, whose CCR0 = 3 toggles
 * TA0 on P1.1 every 128 crystal cycles; SMCLK / 2 counted by Timer_B / 8,
 * TBCCR0 = 9 toggling TB0 on P4.0 every 160 DCO cycles; MCLK / 8 on P5.4,
 * with the CPU spinning on it. */
#include <msp430.h>

int main(void)
{
    WDTCTL = WDTPW + WDTHOLD;
    BCSCTL1 |= DIVA_3;
    BCSCTL2 |= DIVS_1 + DIVM_3;
    P1DIR |= BIT1;
    P1SEL |= BIT1;
    P4DIR |= BIT0;
    P4SEL |= BIT0;
    P5DIR |= BIT4 + BIT5 + BIT6;
    P5SEL |= BIT4 + BIT5 + BIT6;
    CCTL0 = OUTMOD_4;
    CCR0 = 3;
    TACTL = TASSEL_1 + ID_2 + MC_1;
    TBCCTL0 = OUTMOD_4;
    TBCCR0 = 9;
    TBCTL = TBSSEL_2 + ID_3 + MC_1;
    for (;;) {
    }
}
