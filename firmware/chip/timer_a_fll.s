; For the F149 (-m msp430f149), with its own start-up code: the software
; FLL's measurement. Timer_A counts SMCLK in continuous mode and CCR2
; captures the rising edges of ACLK/4 (DIVA, CCI2B): the polling loop takes
; longer than one ACLK period. The firmware polls CCIFG. The run ends (PC 0)
; with R12 = the SMCLK counts in 8 periods of ACLK/4 divided by 32, or 0xFF
; when a capture overflowed.

        .equ    WDTCTL, 0x0120
        .equ    BCSCTL1, 0x0057
        .equ    DIVA_4, 0x20
        .equ    TACTL, 0x0160
        .equ    TACCTL2, 0x0166
        .equ    TACCR2, 0x0176
        .equ    TASSEL_SMCLK, 0x0200
        .equ    MC_CONT, 0x0020
        .equ    TACLR, 0x0004
        .equ    CM_RISE, 0x4000
        .equ    CCIS_B, 0x1000
        .equ    CAP, 0x0100
        .equ    COV, 0x0002
        .equ    CCIFG, 0x0001
        .equ    RAM_END, 0x0A00

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5A80, &WDTCTL        ; password | hold
        mov     #RAM_END, r1
        bis.b   #DIVA_4, &BCSCTL1
        mov     #TASSEL_SMCLK | MC_CONT | TACLR, &TACTL
        mov     #CM_RISE | CCIS_B | CAP, &TACCTL2
        call    #edge                   ; the first edge starts the measurement
        mov     r15, r14
        mov     #8, r13
1:      call    #edge
        dec     r13
        jnz     1b
        sub     r14, r15                ; SMCLK counts in 32 ACLK periods
        rra     r15
        rra     r15
        rra     r15
        rra     r15
        rra     r15
        mov     r15, r12
        mov     #0, r0

; Waits for the next capture; r15 = TACCR2. A second capture before this
; one was read (COV) ends the run with 0xFF.
edge:   bit     #CCIFG, &TACCTL2
        jz      edge
        bit     #COV, &TACCTL2
        jnz     overflow
        mov     &TACCR2, r15
        bic     #CCIFG, &TACCTL2
        ret
overflow:
        mov     #0xFF, r12
        mov     #0, r0

        .section .resetvec,"a",@progbits
        .word   _start
