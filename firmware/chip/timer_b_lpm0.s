; For the F149 (-m msp430f149), with its own start-up code: Timer_B7 from
; SMCLK in up mode, 8 bits long, with the CPU in LPM0 between interrupts:
; TBCCR0 on its own vector, TBCCR6 and TBIFG through TBIV, TBCCR6's compare
; latch loaded when TBR counts to 0. The TBCCR0 handler stops the timer and
; ends the sleep at its 100th call; the run then ends (PC 0) with R12 = 0
; when the counts are right, else the number of the first that is not.

        .equ    WDTCTL, 0x0120
        .equ    TBCTL, 0x0180
        .equ    TBCCTL0, 0x0182
        .equ    TBCCTL6, 0x018E
        .equ    TBCCR0, 0x0192
        .equ    TBCCR6, 0x019E
        .equ    TBIV, 0x011E
        .equ    TBSSEL_SMCLK, 0x0200
        .equ    CNTL_8, 0x1800
        .equ    MC_UP, 0x0010
        .equ    TBCLR, 0x0004
        .equ    TBIE, 0x0002
        .equ    CLLD_ZERO, 0x0200
        .equ    CCIE, 0x0010
        .equ    GIE, 0x0008
        .equ    CPUOFF, 0x0010
        .equ    PERIODS, 100
        .equ    RAM_END, 0x0A00

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5A80, &WDTCTL        ; password | hold
        mov     #RAM_END, r1
        clr     &count_ccr0
        clr     &count_ccr6
        clr     &count_tbifg
        mov     #199, &TBCCR0           ; 200 SMCLK counts a period
        mov     #50, &TBCCR6
        mov     #CCIE, &TBCCTL0
        mov     #CCIE | CLLD_ZERO, &TBCCTL6
        mov     #TBSSEL_SMCLK | CNTL_8 | MC_UP | TBCLR | TBIE, &TBCTL
        bis     #CPUOFF | GIE, r2
        dint
        mov     #1, r12
        cmp     #PERIODS, &count_ccr0
        jne     done
        mov     #2, r12
        cmp     #PERIODS, &count_ccr6
        jne     done
        mov     #3, r12
        cmp     #PERIODS, &count_tbifg  ; the last one count after TBCCR0's, before its handler runs
        jne     done
        clr     r12
done:   mov     #0, r0

isr_ccr0:
        inc     &count_ccr0
        cmp     #PERIODS, &count_ccr0
        jlo     1f
        bic     #MC_UP, &TBCTL
        bic     #CPUOFF, 0(r1)          ; wake on return
1:      reti

; The TBIV read takes the flag it names; TBCCR6 is moved on each time, and
; its latch takes the new value only when TBR counts to 0.
isr_tb1:
        add     &TBIV, r0
        reti                            ; 0: none
        reti                            ; 2: TBCCR1
        reti                            ; 4
        reti                            ; 6
        reti                            ; 8
        reti                            ; 10
        jmp     ccr6                    ; 12: TBCCR6
        inc     &count_tbifg            ; 14: TBIFG
        reti
ccr6:   inc     &count_ccr6
        xor     #(50 ^ 150), &TBCCR6    ; 50 and 150 in turn
        reti

unused: reti

        .section .bss,"aw",@nobits
        .balign 2
count_ccr0:  .skip 2
count_ccr6:  .skip 2
count_tbifg: .skip 2

; 0xFFE0-0xFFFC; the F149's Timer_B vectors are 12 (TBCCR1-6, TBIV) and 13 (TBCCR0).
        .section .vectors,"a",@progbits
        .word   unused, unused, unused, unused, unused, unused, unused, unused
        .word   unused, unused, unused, unused, isr_tb1, isr_ccr0, unused

        .section .resetvec,"a",@progbits
        .word   _start
