/* The clocks on their pins: MCLK (the DCO) on P5.4, SMCLK (DCO / 8) on P5.5
 * and P1.4, ACLK (the watch crystal) on P5.6 and P2.0; the F12x2 has P1.4
 * and P2.0 only. main keeps toggling P1.0. */
#include <msp430.h>

int main(void)
{
    WDTCTL = WDTPW + WDTHOLD;
    BCSCTL2 |= DIVS_3;
#ifdef __MSP430_HAS_PORT5__
    P5DIR |= BIT4 + BIT5 + BIT6;
    P5SEL |= BIT4 + BIT5 + BIT6;
#endif
    P2DIR |= BIT0;
    P2SEL |= BIT0;
    P1DIR |= BIT0 + BIT4;
    P1SEL |= BIT4;
    for (;;) {
        P1OUT ^= BIT0;
    }
}
