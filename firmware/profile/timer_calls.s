; For the F149 (-m msp430f149), with its own start-up code: Timer_A's CCR0
; interrupts, every 100 cycles, a loop of nested and recursive calls; its
; handler calls functions of its own. After 2000 interrupts the run ends
; (PC 0) with R4 = 2000. The profile tests compare the engines' profiles of
; it: the interrupts land everywhere, in calls and between them.

        .equ    WDTCTL, 0x0120
        .equ    TACTL, 0x0160
        .equ    TACCTL0, 0x0162
        .equ    TACCR0, 0x0172
        .equ    TASSEL_SMCLK, 0x0200
        .equ    MC_UP, 0x0010
        .equ    TACLR, 0x0004
        .equ    CCIE, 0x0010
        .equ    RAM_END, 0x0A00

        .section .text.crt0,"ax",@progbits
        .global _start
        .type   _start,@function
_start:
        mov     #0x5A80, &WDTCTL        ; password | hold
        mov     #RAM_END, r1
        clr     r4                      ; interrupts taken
        clr     r5                      ; work done
        mov     #99, &TACCR0
        mov     #CCIE, &TACCTL0
        mov     #TASSEL_SMCLK | MC_UP | TACLR, &TACTL
        eint
loop:
        call    #work
        cmp     #2000, r4
        jl      loop
        dint
        clr     &TACTL
        mov     #0, r0
        .size   _start, .-_start

        .text
        .global work
        .type   work,@function
work:
        mov     #5, r12
        call    #depth
        call    #leaf
        ret
        .size   work, .-work

; depth(n): n nested calls of itself.
        .global depth
        .type   depth,@function
depth:
        tst     r12
        jz      1f
        push    r12
        dec     r12
        call    #depth
        pop     r12
1:      inc     r5
        ret
        .size   depth, .-depth

        .global leaf
        .type   leaf,@function
leaf:
        add     #3, r5
        ret
        .size   leaf, .-leaf

        .global isr_ccr0
        .type   isr_ccr0,@function
isr_ccr0:
        push    r12
        call    #tick
        cmp     #2000, r4               ; the last one: no request lands
        jl      1f                      ; between main's test and its DINT
        bic     #CCIE, &TACCTL0
1:      pop     r12
        reti
        .size   isr_ccr0, .-isr_ccr0

        .global tick
        .type   tick,@function
tick:
        inc     r4
        call    #leaf
        ret
        .size   tick, .-tick

        .section .vectors,"a",@progbits
        .word   unused, unused, unused, unused, unused, unused, isr_ccr0, unused
        .word   unused, unused, unused, unused, unused, unused, unused
        .set    unused, 0xFFFF
        .section .resetvec,"a",@progbits
        .word   _start
