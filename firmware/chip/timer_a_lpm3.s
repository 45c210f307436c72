; For the F149 (-m msp430f149), with its own start-up code: Timer_A from
; ACLK in up mode with the CPU in LPM3 between its interrupts, CCR0 on its
; own vector, CCR1 and TAIFG through TAIV. The CCR0 handler stops the timer
; and ends the sleep at its 100th call; the run then ends (PC 0) with R12 = 0
; when the counts are what the guide's timing gives (CCR1 before CCR0 in
; each period, TAIFG after it), else the number of the first count that
; differs.

        .equ    TACTL, 0x0160
        .equ    TACCTL0, 0x0162
        .equ    TACCTL1, 0x0164
        .equ    TACCR0, 0x0172
        .equ    TACCR1, 0x0174
        .equ    TAIV, 0x012E
        .equ    TASSEL_ACLK, 0x0100
        .equ    MC_UP, 0x0010
        .equ    TACLR, 0x0004
        .equ    TAIE, 0x0002
        .equ    CCIE, 0x0010
        .equ    GIE, 0x0008
        .equ    LPM3, 0x00D0            ; CPUOFF, SCG0, SCG1
        .equ    PERIODS, 100
        .equ    WDTCTL, 0x0120
        .equ    RAM_END, 0x0A00

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5A80, &WDTCTL        ; password | hold
        mov     #RAM_END, r1
        clr     &count_ccr0
        clr     &count_ccr1
        clr     &count_taifg
        mov     #31, &TACCR0            ; 32 ACLK counts a period
        mov     #10, &TACCR1
        mov     #CCIE, &TACCTL0
        mov     #CCIE, &TACCTL1
        mov     #TASSEL_ACLK | MC_UP | TACLR | TAIE, &TACTL
        bis     #LPM3 | GIE, r2
        dint
        mov     #1, r12
        cmp     #PERIODS, &count_ccr0
        jne     done
        mov     #2, r12
        cmp     #PERIODS, &count_ccr1
        jne     done
        mov     #3, r12
        cmp     #PERIODS - 1, &count_taifg
        jne     done
        clr     r12
done:   mov     #0, r0

isr_ccr0:
        inc     &count_ccr0
        cmp     #PERIODS, &count_ccr0
        jlo     1f
        bic     #MC_UP, &TACTL          ; stop: TAIFG of this period never comes
        bic     #LPM3, 0(r1)            ; wake main on return
1:      reti

; The TAIV read takes the flag it names.
isr_ta1:
        add     &TAIV, r0
        reti                            ; 0: none
        jmp     ccr1                    ; 2: CCR1
        reti                            ; 4: CCR2
        reti                            ; 6
        reti                            ; 8
        inc     &count_taifg            ; 10: TAIFG
        reti
ccr1:   inc     &count_ccr1
        reti

unused: reti

        .section .bss,"aw",@nobits
        .balign 2
count_ccr0:  .skip 2
count_ccr1:  .skip 2
count_taifg: .skip 2

; 0xFFE0-0xFFFC; the F149's Timer_A vectors are 5 (CCR1-2, TAIV) and 6 (CCR0).
        .section .vectors,"a",@progbits
        .word   unused, unused, unused, unused, unused, isr_ta1, isr_ccr0, unused
        .word   unused, unused, unused, unused, unused, unused, unused

        .section .resetvec,"a",@progbits
        .word   _start
