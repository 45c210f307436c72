; The host's trace and stimulus on an F149 (corvane -m msp430f149): main
; toggles P1.0 eight times with a fixed delay, then sleeps in LPM4 with
; interrupts on. Each rising edge on P1.4 wakes the Port 1 handler, which
; toggles P2.0. The handler comes first in .text, at 0x1100, so that a test
; can place its vector (0xFFE8) with a register-initialisation image.
        .text
port1:  bic.b   #0x10, &0x0023          ; P1IFG: the edge is seen
        xor.b   #0x01, &0x0029          ; P2OUT
        reti

        .global _start
_start: mov     #0x0a00, sp             ; the top of the F149's RAM
        mov     #0x5a80, &0x0120        ; stop the watchdog
        bis.b   #0x01, &0x0022          ; P1DIR: P1.0 an output
        bis.b   #0x01, &0x002a          ; P2DIR: P2.0 an output
        bic.b   #0x10, &0x0024          ; P1IES: P1.4 on its rising edge
        bic.b   #0x10, &0x0023          ; P1IFG
        bis.b   #0x10, &0x0025          ; P1IE
        eint
        mov     #8, r14
toggle: xor.b   #0x01, &0x0021          ; P1OUT
        mov     #100, r15
delay:  dec     r15
        jnz     delay
        dec     r14
        jnz     toggle
sleep:  bis     #0x00f8, sr             ; LPM4 with GIE
        jmp     sleep

        .section .resetvec,"a",@progbits
        .word   _start
