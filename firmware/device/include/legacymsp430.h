/* mspgcc's way of writing interrupt handlers, for sources written for it:
 *
 *   interrupt(TIMERA0_VECTOR) timer_a0(void) { ... }
 *
 * declares a handler of that vector (void, no arguments). As with mspgcc,
 * a source that includes this header spells the attribute itself
 * __attribute__((__interrupt__(V))), since `interrupt` is now a macro.
 * mspgcc's `wakeup` (leave the low-power mode on return) is written here as
 * LPMx_EXIT or __bic_SR_register_on_exit(...) in the handler's body.
 */
#ifndef CORVANE_LEGACYMSP430_H
#define CORVANE_LEGACYMSP430_H

#define interrupt(vector) void __attribute__((__interrupt__(vector)))
#define wakeup _Static_assert(0, "wakeup: write LPM4_EXIT (or __bic_SR_register_on_exit) in the handler");
/* Variables that the start-up code leaves as they were. */
#define NOINIT __attribute__((section(".noinit")))

#endif
