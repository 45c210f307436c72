; Device mode (an F149): the watchdog as an interval timer interrupts a loop
; three times; its handler counts in r4. The profile shows the handler as an
; entry of its own, called from the code it interrupted.
        .text
        .global start
start:
        mov     #0x0a00, r1
        mov     #0x5a1b, &0x0120        ; WDTPW | WDTTMSEL | WDTCNTCL | WDTIS: SMCLK / 64
        bis.b   #1, &0x0000             ; WDTIE
        bis     #8, r2                  ; GIE
wait:
        cmp     #3, r4
        jl      wait
        bic     #8, r2
        mov     #0, r0

        .global wdt_isr
wdt_isr:
        inc     r4
        reti

        .section .wdtvec,"a",@progbits
        .word   wdt_isr
        .section .resetvec,"a",@progbits
        .word   start
