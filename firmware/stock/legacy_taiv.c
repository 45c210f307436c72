/* mspgcc style: <legacymsp430.h>'s interrupt(VECTOR) form, TAIV in a switch,
 * _EINT(), nop(), _BIC_SR_IRQ(). Timer_A from ACLK (which runs in LPM3) in
 * up mode, 100 ACLK cycles a period: CCR1 halfway toggles P1.1, the wrap
 * leaves LPM3 and P1.2 follows it. main never returns. */
#include <msp430.h>
#include <legacymsp430.h>

volatile unsigned int overflows;

interrupt(TIMERA1_VECTOR) timer_a1(void)
{
    switch (TAIV) {
    case 2:                     /* CCR1 */
        P1OUT ^= BIT1;
        break;
    case 10:                    /* TAR wrapped to 0 */
        ++overflows;
        _BIC_SR_IRQ(LPM3_bits);
        break;
    }
}

void main(void)
{
    WDTCTL = WDTPW | WDTHOLD;
    P1DIR |= BIT1 | BIT2;
    CCTL1 = CCIE;
    CCR0 = 100 - 1;
    CCR1 = 50;
    TACTL = TASSEL_1 | MC_1 | TAIE;     /* ACLK, up mode, interrupt at the wrap */
    _EINT();
    for (;;) {
        _BIS_SR(LPM3_bits);
        nop();
        P1OUT ^= BIT2;
    }
}
