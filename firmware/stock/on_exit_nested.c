/* Handlers that change the SR of their return, nested. Timer_A's CCR0
 * handler asks to leave LPM0 on return (after a set and a clear of SCG1: the
 * later clear wins), enables interrupts and waits for Timer_B's CCR0
 * handler, which asks to return with interrupts off and SCG0 set. main
 * sleeps until the outer handler returns and checks what each asked for
 * took effect on its own return only: 42 when all hold. */
#include <msp430.h>

volatile unsigned int inner_runs;
volatile unsigned int outer_sr;   /* the SR in the outer handler after the inner one */

#pragma vector = TIMERA0_VECTOR
__interrupt void outer_isr(void)
{
  CCTL0 &= ~CCIE;
  __bis_SR_register_on_exit(SCG1);
  __bic_SR_register_on_exit(LPM0_bits | SCG1);
  __enable_interrupt();
  while (!inner_runs)
    ;
  outer_sr = __get_SR_register();
}

__attribute__((interrupt(TIMERB0_VECTOR))) void inner_isr(void)
{
  TBCCTL0 &= ~CCIE;
  ++inner_runs;
  _BIC_SR_IRQ(GIE);
  _BIS_SR_IRQ(SCG0);
}

int main(void)
{
  WDTCTL = WDTPW + WDTHOLD;
  CCR0 = 200;
  CCTL0 = CCIE;
  TACTL = TASSEL_2 + MC_1;
  TBCCR0 = 400;
  TBCCTL0 = CCIE;
  TBCTL = TBSSEL_2 + MC_1;
  _BIS_SR(LPM0_bits + GIE);
  unsigned int sr = __get_SR_register();
  TACTL = 0;
  TBCTL = 0;
  _DINT();
  if (inner_runs != 1) return 1;
  if (outer_sr & GIE) return 2;
  if (!(outer_sr & SCG0)) return 3;
  if (!(sr & GIE)) return 4;
  if (sr & (CPUOFF | SCG1 | SCG0)) return 5;
  return 42;
}
