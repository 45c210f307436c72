/* Intrinsics of the MSP430 compilers for clang, which has none of them as
 * builtins. corvane-cc -mmcu includes this file before every C source; it
 * stands in for msp430mcu's intrinsics.h (whose guard it sets) and offers
 * both spellings in use: mspgcc's (_BIS_SR, _EINT, __nop, ...) and IAR's and
 * TI's (__bis_SR_register, __enable_interrupt, __no_operation, ...).
 *
 * The _on_exit forms (and _BIS_SR_IRQ, _BIC_SR_IRQ, so the headers' LPMx_EXIT)
 * record their bits; the handler's entry stub applies them to the SR that the
 * interrupt saved, so that the handler's return leaves or enters the
 * low-power mode (see sr_exit.s). In order: a later clear undoes an earlier
 * set of the same bit and the other way round.
 *
 * __delay_cycles(n) spins exactly n CPU cycles; n must be a constant.
 * __interrupt is empty: `#pragma vector=V` before a handler, which
 * corvane-cc turns into __attribute__((interrupt(V))), makes the handler.
 */
#ifndef CORVANE_DEVICE_H
#define CORVANE_DEVICE_H

#if !defined(__ASSEMBLER__)

/* msp430mcu's own declarations of the same names stay out. */
#define __MSP430_INTRINSICS_H_
#define __MSP430_IN430_H_
#include <iomacros.h>
#undef __interrupt
#define __interrupt

#define __corvane_inline static inline __attribute__((always_inline, unused))

__corvane_inline void __nop(void) { __asm__ volatile("nop"); }
/* The instruction after DINT may still be interrupted: the NOP covers it. */
__corvane_inline void __dint(void) { __asm__ volatile("dint\n\tnop" ::: "memory"); }
__corvane_inline void __eint(void) { __asm__ volatile("eint" ::: "memory"); }

__corvane_inline unsigned int __read_status_register(void) {
  unsigned int sr;
  __asm__ volatile("mov r2, %0" : "=r"(sr));
  return sr;
}
__corvane_inline void __write_status_register(unsigned int sr) {
  __asm__ volatile("mov %0, r2" ::"r"(sr) : "memory");
}
typedef unsigned int __istate_t;
__corvane_inline __istate_t __get_interrupt_state(void) { return __read_status_register(); }
__corvane_inline void __set_interrupt_state(__istate_t sr) { __write_status_register(sr); }

__corvane_inline void* __read_stack_pointer(void) {
  void* sp;
  __asm__ volatile("mov r1, %0" : "=r"(sp));
  return sp;
}
__corvane_inline void __write_stack_pointer(void* sp) { __asm__ volatile("mov %0, r1" ::"r"(sp) : "memory"); }

/* Statements rather than functions: with a constant the immediate goes into
   the instruction, so entering a low-power mode is one BIS as on the chip. */
#define __bis_status_register(bits) __asm__ volatile("bis %0, r2" ::"ri"((unsigned int)(bits)) : "memory")
#define __bic_status_register(bits) __asm__ volatile("bic %0, r2" ::"ri"((unsigned int)(bits)) : "memory")

extern volatile unsigned int __corvane_sr_clear;
extern volatile unsigned int __corvane_sr_set;
#define __bic_status_register_on_exit(bits)                                                      \
  ((void)(__corvane_sr_clear |= (unsigned int)(bits), __corvane_sr_set &= ~(unsigned int)(bits)))
#define __bis_status_register_on_exit(bits)                                                      \
  ((void)(__corvane_sr_set |= (unsigned int)(bits), __corvane_sr_clear &= ~(unsigned int)(bits)))

__corvane_inline unsigned int __swap_bytes(unsigned int v) {
  __asm__("swpb %0" : "+r"(v));
  return v;
}

/* Decimal (BCD) addition with DADD, carry in clear. */
__corvane_inline unsigned int __bcd_add_short(unsigned int a, unsigned int b) {
  __asm__("clrc\n\tdadd %1, %0" : "+r"(a) : "r"(b));
  return a;
}
__corvane_inline unsigned long __bcd_add_long(unsigned long a, unsigned long b) {
  unsigned int lo = (unsigned int)a, hi = (unsigned int)(a >> 16);
  __asm__("clrc\n\tdadd %2, %0\n\tdadd %3, %1" : "+r"(lo), "+r"(hi) : "r"((unsigned int)b), "r"((unsigned int)(b >> 16)));
  return (unsigned long)hi << 16 | lo;
}

/* __delay_cycles(n): n <= 12 as JMP $+2 (2 cycles) and NOP (1); above, a
   32-bit down-count in two registers, 4 cycles a round, loaded with two MOV
   #imm (1 cycle for the constant generator's values 0, 1, 2, 4 and 8, else
   2), padded to n. */
#define __corvane_cg_cycles(v)                                                                  \
  (((v) == 0 || (v) == 1 || (v) == 2 || (v) == 4 || (v) == 8) ? 1ul : 2ul)
#define __corvane_rounds(n) (((n) - 4ul) / 4ul)
#define __corvane_count_lo(n) ((__corvane_rounds(n) - 1ul) & 0xFFFFul)
#define __corvane_count_hi(n) (((__corvane_rounds(n) - 1ul) >> 16) & 0xFFFFul)
#define __corvane_pad(n)                                                                        \
  ((n) - __corvane_cg_cycles(__corvane_count_lo(n)) - __corvane_cg_cycles(__corvane_count_hi(n)) - \
   4ul * __corvane_rounds(n))
#define __corvane_pads(c) "\n\t.rept %c" #c "/2\n\tjmp 1f\n1:\n\t.endr\n\t.rept %c" #c "%%2\n\tnop\n\t.endr"
#define __delay_cycles(n)                                                                       \
  do {                                                                                          \
    if ((unsigned long)(n) <= 12ul) {                                                           \
      __asm__ volatile(__corvane_pads(0) ::"i"((unsigned long)(n)));                            \
    } else {                                                                                    \
      unsigned int __corvane_lo, __corvane_hi;                                                  \
      __asm__ volatile("mov %2, %0\n\tmov %3, %1\n"                                             \
                       "2:\n\tsub #1, %0\n\tsubc #0, %1\n\tjc 2b" __corvane_pads(4)             \
                       : "=&r"(__corvane_lo), "=&r"(__corvane_hi)                               \
                       : "i"(__corvane_count_lo((unsigned long)(n))),                           \
                         "i"(__corvane_count_hi((unsigned long)(n))),                           \
                         "i"(__corvane_pad((unsigned long)(n))));                               \
    }                                                                                           \
  } while (0)

/* Legacy and IAR/TI names. */
#define nop() __nop()
#define _NOP() __nop()
#define __no_operation() __nop()
#define _EINT() __eint()
#define _DINT() __dint()
#define __enable_interrupt() __eint()
#define __disable_interrupt() __dint()
#define READ_SR __read_status_register()
#define WRITE_SR(sr) __write_status_register(sr)
#define READ_SP __read_stack_pointer()
#define WRITE_SP(sp) __write_stack_pointer(sp)
#define _BIS_SR(bits) __bis_status_register(bits)
#define _BIC_SR(bits) __bic_status_register(bits)
#define _BIS_SR_IRQ(bits) __bis_status_register_on_exit(bits)
#define _BIC_SR_IRQ(bits) __bic_status_register_on_exit(bits)
#define __bis_SR_register(bits) __bis_status_register(bits)
#define __bic_SR_register(bits) __bic_status_register(bits)
#define __bis_SR_register_on_exit(bits) __bis_status_register_on_exit(bits)
#define __bic_SR_register_on_exit(bits) __bic_status_register_on_exit(bits)
#define __get_SR_register() __read_status_register()
#define __get_SP_register() __read_stack_pointer()
#define __set_SP_register(sp) __write_stack_pointer(sp)
/* TI's names for entering a low-power mode (GIE set with it) and for
   leaving any of them on return. */
#define __low_power_mode_0() __bis_status_register(0x0018)
#define __low_power_mode_1() __bis_status_register(0x0058)
#define __low_power_mode_2() __bis_status_register(0x0098)
#define __low_power_mode_3() __bis_status_register(0x00D8)
#define __low_power_mode_4() __bis_status_register(0x00F8)
#define __low_power_mode_off_on_exit() __bic_status_register_on_exit(0x00F0)
/* Switches over TAIV and friends: the value is even and in range anyway. */
#define __even_in_range(value, bound) (value)
#define __never_executed() __builtin_unreachable()
#define _never_executed() __builtin_unreachable()
/* IAR's variables that the start-up code leaves as they were. */
#define __no_init __attribute__((section(".noinit")))

#endif /* !__ASSEMBLER__ */
#endif /* CORVANE_DEVICE_H */
