; Start-up code of images for a real chip (corvane-cc -mmcu): the reset
; vector points here. The watchdog keeps running, as on the chip after a
; reset: firmware stops or feeds it itself, usually in main's first line.
; Its counter restarts before .data and .bss are set up and again before
; main, so that main has a whole interval (32768 SMCLK cycles after reset)
; however much RAM there is to set up. Then SP at the top of RAM, .data from
; its flash image, .bss cleared, main called with interrupts off. If main
; returns, the jump to 0 ends a simulated run with main's return value.

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5a08, &__WDTCTL      ; WDTPW | WDTCNTCL, the reset settings
        mov     #__stack, r1

        mov     #__data_load, r12
        mov     #__data_start, r13
        mov     #__data_end, r14
1:      cmp     r14, r13
        jhs     2f
        mov     @r12+, r15
        mov     r15, 0(r13)
        incd    r13
        jmp     1b

2:      mov     #__bss_start, r13
        mov     #__bss_end, r14
3:      cmp     r14, r13
        jhs     4f
        clr     0(r13)
        incd    r13
        jmp     3b

4:      mov     #0x5a08, &__WDTCTL
        call    #main
        mov     #0, r0

        .section .resetvec,"a",@progbits
        .word   _start
