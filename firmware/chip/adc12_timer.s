; For the F149 (-m msp430f149), with its own start-up code: ADC12 in
; repeat-single mode on A11 ((AVcc - AVss) / 2), each sample started by a
; rising edge of Timer_A's OUT1 (SHS 1): CCR1 sets OUT1 and CCR0 resets it
; (output mode 3) once per up-mode period of SMCLK. The CPU sleeps in LPM0;
; the ADC12 handler counts results. After ten, main ends the run (PC 0) with
; R12 = 10 when every result was 2048, else 255.

        .equ    WDTCTL, 0x0120
        .equ    TACTL, 0x0160
        .equ    TACCTL1, 0x0164
        .equ    TACCR0, 0x0172
        .equ    TACCR1, 0x0174
        .equ    ADC12CTL0, 0x01A0
        .equ    ADC12CTL1, 0x01A2
        .equ    ADC12IE, 0x01A6
        .equ    ADC12MEM0, 0x0140
        .equ    ADC12MCTL0, 0x0080
        .equ    TASSEL_SMCLK_UP_CLR, 0x0214
        .equ    OUTMOD_3, 0x0060
        .equ    ADC12ON, 0x0010
        .equ    ENC, 0x0002
        .equ    SHS_1_SHP_CONSEQ_2, 0x0604
        .equ    INCH_11, 0x0B
        .equ    LPM0_GIE, 0x0018
        .equ    RESULTS, 10
        .equ    RAM_END, 0x0A00

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5A80, &WDTCTL
        mov     #RAM_END, r1
        clr     r12                     ; results
        clr     r11                     ; results that were not 2048
        mov.b   #INCH_11, &ADC12MCTL0
        mov     #SHS_1_SHP_CONSEQ_2, &ADC12CTL1
        mov     #ADC12ON, &ADC12CTL0
        mov     #1, &ADC12IE
        bis     #ENC, &ADC12CTL0
        mov     #99, &TACCR0
        mov     #50, &TACCR1
        mov     #OUTMOD_3, &TACCTL1
        mov     #TASSEL_SMCLK_UP_CLR, &TACTL
        bis     #LPM0_GIE, r2
        dint
        clr     &TACTL
        tst     r11
        jz      done
        mov     #255, r12
done:   mov     #0, r0

isr_adc:
        cmp     #2048, &ADC12MEM0       ; the read clears ADC12IFG0
        jeq     1f
        inc     r11
1:      inc     r12
        cmp     #RESULTS, r12
        jlo     2f
        bic     #ENC, &ADC12CTL0        ; the conversion in progress is the last
        bic     #LPM0_GIE, 0(r1)
2:      reti

unused: reti

; 0xFFE0-0xFFFC; the F149's ADC12 vector is 7 (0xFFEE).
        .section .vectors,"a",@progbits
        .word   unused, unused, unused, unused, unused, unused, unused, isr_adc
        .word   unused, unused, unused, unused, unused, unused, unused

        .section .resetvec,"a",@progbits
        .word   _start
