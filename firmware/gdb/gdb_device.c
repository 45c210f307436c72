/* Device-mode target of the gdb session tests (-m msp430f149): Timer_A counts
   SMCLK in continuous mode and its CCR0 interrupt wakes main from LPM0 every
   4096 cycles; P1.0 is an output. Once the debugger sets wait_for_key, main
   stops the timer and sleeps in LPM3 until a character comes, with nothing
   else that could wake it. */
#include <msp430.h>

volatile unsigned ticks;
volatile unsigned wakes;
volatile unsigned wait_for_key;
volatile unsigned char key;

int main(void)
{
  WDTCTL = WDTPW + WDTHOLD;
  P1DIR |= 0x01;
  CCR0 = 4096;
  CCTL0 = CCIE;
  TACTL = TASSEL_2 + MC_2;              // SMCLK, continuous
  while (!wait_for_key) {
    __bis_SR_register(LPM0_bits + GIE);
    wakes++;
  }
  TACTL = 0;
  ME1 |= URXE0;
  UCTL0 = CHAR;
  UTCTL0 = SSEL0;                       // ACLK, 2400 baud
  UBR00 = 13;
  UBR10 = 0;
  UMCTL0 = 0x6B;
  IE1 |= URXIE0;
  __bis_SR_register(LPM3_bits + GIE);
  return key;
}

#pragma vector=TIMERA0_VECTOR
__interrupt void timer_a0(void)
{
  CCR0 += 4096;
  ticks++;
  __bic_SR_register_on_exit(LPM0_bits);
}

#pragma vector=USART0RX_VECTOR
__interrupt void usart0_rx(void)
{
  key = RXBUF0;
  __bic_SR_register_on_exit(LPM3_bits);
}
