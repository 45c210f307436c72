/* The compilers' handler forms behind one macro, as portable sources use it:
 *
 *   ISR(TIMERA0, timer_a0) { ... }
 *
 * declares the handler of TIMERA0_VECTOR (void, no arguments).
 */
#ifndef CORVANE_ISR_COMPAT_H
#define CORVANE_ISR_COMPAT_H

#define ISR(vector, name) void __attribute__((__interrupt__(vector##_VECTOR))) name(void)

#endif
