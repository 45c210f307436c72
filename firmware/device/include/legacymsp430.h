/* mspgcc's way of writing interrupt handlers, for sources written for it:
 *
 *   interrupt(TIMERA0_VECTOR) timer_a0(void) { ... }
 *   wakeup interrupt(PORT1_VECTOR) port1(void) { ... }
 *
 * declare handlers of those vectors (void, no arguments); a wakeup handler's
 * return leaves any low-power mode, as if it ended with LPM4_EXIT. As with
 * mspgcc, a source that includes this header spells the attribute itself
 * __attribute__((__interrupt__(V))), since `interrupt` is now a macro.
 */
#ifndef CORVANE_LEGACYMSP430_H
#define CORVANE_LEGACYMSP430_H

#define interrupt(vector) void __attribute__((__interrupt__(vector)))
/* corvane-cc finds wakeup handlers by their section. */
#define wakeup __attribute__((section(".corvane_wakeup")))
/* Variables that the start-up code leaves as they were. */
#define NOINIT __attribute__((section(".noinit")))

#endif
