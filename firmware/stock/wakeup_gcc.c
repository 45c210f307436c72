/* mspgcc style: <signal.h> and `wakeup interrupt(VECTOR)`. Each Timer_A CCR0
 * interrupt toggles P1.0, and its return leaves LPM0 without a word about it
 * in the handler. Returns 42 after five wake-ups. */
#include <msp430.h>
#include <signal.h>

volatile unsigned int wakes;

wakeup interrupt(TIMERA0_VECTOR) timer_a0(void)
{
    P1OUT ^= BIT0;
}

int main(void)
{
    WDTCTL = WDTPW | WDTHOLD;
    P1DIR |= BIT0;
    CCTL0 = CCIE;
    CCR0 = 500;
    TACTL = TASSEL_2 | MC_1;
    while (wakes < 5) {
        _BIS_SR(LPM0_bits | GIE);
        ++wakes;
    }
    _DINT();
    return 42;
}
