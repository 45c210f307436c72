/* The intrinsics of both spellings, each result checked: main returns 0 when
 * all hold, else the number of the first check that failed. Needs no
 * interrupt: it also runs without a device model. The delay_N functions hold
 * nothing but __delay_cycles(N), for a test that counts their cycles (main
 * calls them so that they stay in the image); the
 * port 1 handler is in no one's call graph but the vector table's. */
#include <msp430.h>
#include <intrinsics.h>
#include <in430.h>

#define DELAY(n) \
  __attribute__((noinline)) void delay_##n(void) { __delay_cycles(n); }
DELAY(0) DELAY(1) DELAY(2) DELAY(3) DELAY(11) DELAY(12) DELAY(13) DELAY(14)
DELAY(15) DELAY(16) DELAY(24) DELAY(44) DELAY(1000) DELAY(65535)
DELAY(262152) DELAY(262155) DELAY(300001)

volatile unsigned char port1_edges;

__attribute__((interrupt(PORT1_VECTOR))) void port1_isr(void) {
  P1IFG = 0;
  ++port1_edges;
}

static unsigned int gie(void) { return __get_SR_register() & GIE; }

int main(void) {
  WDTCTL = WDTPW + WDTHOLD;
  volatile unsigned int word = 0x1234;

  if (__swap_bytes(word) != 0x3412) return 1;
  if (gie()) return 2;
  __enable_interrupt();
  if (!gie()) return 3;
  __disable_interrupt();
  if (gie()) return 4;
  _EINT();
  if (!(READ_SR & GIE)) return 5;
  _DINT();
  if (__read_status_register() & GIE) return 6;
  __bis_SR_register(GIE);
  if (!gie()) return 7;
  __bic_SR_register(GIE);
  if (gie()) return 8;
  _BIS_SR(GIE);
  if (!gie()) return 9;
  _BIC_SR(GIE);
  if (gie()) return 10;
  __eint();
  __istate_t state = __get_interrupt_state();
  __dint();
  if (gie()) return 11;
  __set_interrupt_state(state);
  if (!gie()) return 12;
  __dint();
  /* A variable mask: the register form of BIS and BIC. */
  unsigned int bits = word & GIE ? 0 : GIE;
  __bis_SR_register(bits);
  if (!gie()) return 13;
  __bic_SR_register(bits);
  if (gie()) return 14;
  unsigned int sp = (unsigned int)__read_stack_pointer();
  if (sp < 0x0200 || sp > 0x0A00) return 15;
  volatile unsigned long bcd = 0x00999999ul;
  if (__bcd_add_short(word - 0x109B, 0x0001) != 0x0200) return 16;  /* 0199 + 1 */
  if (__bcd_add_short(0x9999, 0x0001) != 0x0000) return 17;
  if (__bcd_add_long(bcd, 1) != 0x01000000ul) return 18;
  if (__bcd_add_long(0x12345678ul, bcd) != 0x13345677ul) return 19;
  _NOP();
  __no_operation();
  __nop();
  nop();
  delay_0(); delay_1(); delay_2(); delay_3(); delay_11(); delay_12(); delay_13();
  delay_14(); delay_15(); delay_16(); delay_24(); delay_44(); delay_1000();
  delay_65535(); delay_262152(); delay_262155(); delay_300001();
  return 0;
}
