; Start-up code of every image: the reset vector points here.
; The C code expects a stopped watchdog, a stack at the top of RAM, .data
; initialised from its flash image and .bss cleared. When main returns, the
; jump to address 0 ends the run (PC below the code area halts the simulator).

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5a80, &0x0120        ; WDTCTL = password | hold
        mov     #__stack_top, r1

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

4:      call    #main
        mov     #0, r0

        .section .resetvec,"a",@progbits
        .word   _start
