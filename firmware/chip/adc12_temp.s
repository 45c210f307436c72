; For the F149 (-m msp430f149), with its own start-up code: one conversion
; of the temperature sensor (A10) against the 1.5 V reference, with SHT0 of
; 1024 ADC12OSC cycles, while the CPU sleeps in LPM0; the ADC12 handler goes
; through ADC12IV (ADC12IFG0 is 6) and wakes main, which ends the run (PC 0)
; with R12 = ADC12MEM0 / 16, or 255 when ADC12IV named another source.

        .equ    WDTCTL, 0x0120
        .equ    ADC12CTL0, 0x01A0
        .equ    ADC12CTL1, 0x01A2
        .equ    ADC12IE, 0x01A6
        .equ    ADC12IV, 0x01A8
        .equ    ADC12MEM0, 0x0140
        .equ    ADC12MCTL0, 0x0080
        .equ    SHT0_1024_REFON_ON, 0x0F30  ; SHT0 = 15, REFON, ADC12ON
        .equ    ENC, 0x0002
        .equ    ADC12SC, 0x0001
        .equ    SHP, 0x0200
        .equ    SREF1_INCH10, 0x1A          ; VR+ = VREF+, A10
        .equ    LPM0_GIE, 0x0018
        .equ    RAM_END, 0x0A00

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5A80, &WDTCTL
        mov     #RAM_END, r1
        mov     #255, r12
        mov.b   #SREF1_INCH10, &ADC12MCTL0
        mov     #SHP, &ADC12CTL1
        mov     #SHT0_1024_REFON_ON, &ADC12CTL0
        mov     #1, &ADC12IE
        bis     #ENC | ADC12SC, &ADC12CTL0
        bis     #LPM0_GIE, r2
        dint
        mov     #0, r0

isr_adc:
        cmp     #6, &ADC12IV
        jne     1f
        mov     &ADC12MEM0, r12
        rra     r12
        rra     r12
        rra     r12
        rra     r12
1:      bic     #LPM0_GIE, 0(r1)
        reti

unused: reti

; 0xFFE0-0xFFFC; the F149's ADC12 vector is 7 (0xFFEE).
        .section .vectors,"a",@progbits
        .word   unused, unused, unused, unused, unused, unused, unused, isr_adc
        .word   unused, unused, unused, unused, unused, unused, unused

        .section .resetvec,"a",@progbits
        .word   _start
