; The SR bits that the running interrupt handler asked to clear and to set
; when it returns (the _on_exit intrinsics of corvane_device.h). corvane-cc
; links this, and an entry stub per handler, into programs that use them:
; the stub saves the two words of the interrupted handler (nesting), zeroes
; them, runs the handler, applies them to the SR that the interrupt saved on
; the stack, puts the saved words back and returns with RETI.

        .section .bss.__corvane_sr_exit,"aw",@nobits
        .p2align 1
        .global __corvane_sr_clear
        .global __corvane_sr_set
__corvane_sr_clear:
        .skip   2
__corvane_sr_set:
        .skip   2
