// Signals that pass between the peripherals of one chip. The receiving module
// sets the pointer when it attaches; null means nobody listens.
#pragma once

// A timer's output unit changed level: timer 0 Timer_A, 1 Timer_B; block is
// the capture/compare block (ADC12's sample triggers: TA OUT1, TB OUT0, TB OUT1).
extern void (*link_timer_out)(unsigned timer, unsigned block, bool level);
// Comparator_A's output changed (Timer_A's CCI1B capture input).
extern void (*link_comp_a_out)(bool level);
// A port's PxSEL or PxDIR was written, or the port was reset (port 1-6): the
// clock outputs look whether their pins show them.
extern void (*link_port_select)(unsigned port);
// Before the CPU writes a port register, after the peripherals caught up:
// the clock outputs put their edges that fell due during the instruction
// into the trace first.
extern void (*link_port_write)();
