/* MCLK and SMCLK from an XT2 crystal: XT2 on, OFIFG cleared until it stays
 * clear, then SELM_2 and SELS with SMCLK divided by 4. MCLK shows on P5.4,
 * SMCLK on P5.5; main spins. */
#include <msp430.h>

int main(void)
{
    volatile unsigned int i;

    WDTCTL = WDTPW + WDTHOLD;
    BCSCTL1 &= ~XT2OFF;
    do {
        IFG1 &= ~OFIFG;
        for (i = 0xFF; i > 0; i--)
            ;
    } while (IFG1 & OFIFG);
    BCSCTL2 |= SELM_2 + SELS + DIVS_2;
    P5DIR |= BIT4 + BIT5;
    P5SEL |= BIT4 + BIT5;
    for (;;) {
    }
}
