; ADC12 of an F149 (corvane -m msp430f149) on the host's voltage: converts A0
; (P6.0) against AVcc over and over and shows each 12-bit result on the
; pins, bits 0-7 on P1 and bits 8-11 on P2.0-P2.3. Polls ADC12IFG.
        .text
        .global _start
_start: mov     #0x0a00, sp             ; the top of the F149's RAM
        mov     #0x5a80, &0x0120        ; stop the watchdog
        mov.b   #0xff, &0x0022          ; P1DIR: all outputs
        mov.b   #0x0f, &0x002a          ; P2DIR: P2.0-P2.3 outputs
        bis.b   #0x01, &0x0037          ; P6SEL: P6.0 is A0
        mov     #0x0210, &0x01a0        ; ADC12CTL0: SHT0 16 clocks, ADC12ON
        mov     #0x0200, &0x01a2        ; ADC12CTL1: SHP, one channel, once
        mov.b   #0x00, &0x0080          ; ADC12MCTL0: A0 against AVcc
        bis     #0x0002, &0x01a0        ; ENC
again:  bis     #0x0001, &0x01a0        ; ADC12SC: start
wait:   bit     #0x0001, &0x01a4        ; ADC12IFG0
        jz      wait
        mov     &0x0140, r15            ; ADC12MEM0 (reading clears the flag)
        mov.b   r15, &0x0021            ; P1OUT: bits 0-7
        swpb    r15
        mov.b   r15, &0x0029            ; P2OUT: bits 8-11
        jmp     again

        .section .resetvec,"a",@progbits
        .word   _start
