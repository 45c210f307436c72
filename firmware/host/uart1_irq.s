; USART1 of an F149 (corvane -m msp430f149) woken by what it receives: main
; sleeps in LPM0 (SMCLK, the UART's clock, runs on), and the receive
; interrupt echoes each byte. The handler comes first in .text, at 0x1100,
; so that a test can place its vector (USART1 receive, 0xFFE6) with a
; register-initialisation image.
        .text
rx1:    mov.b   &0x007e, &0x007f        ; U1RXBUF to U1TXBUF
        reti

        .global _start
_start: mov     #0x0a00, sp             ; the top of the F149's RAM
        mov     #0x5a80, &0x0120        ; stop the watchdog
        bis.b   #0xc0, &0x001b          ; P3SEL: P3.6 UTXD1, P3.7 URXD1
        mov.b   #0x11, &0x0078          ; U1CTL: 8 bits, held in reset
        mov.b   #0x20, &0x0079          ; U1TCTL: UCLK = SMCLK
        mov.b   #78, &0x007c            ; U1BR0: 9600 baud from about 750 kHz
        mov.b   #0, &0x007d             ; U1BR1
        mov.b   #0, &0x007b             ; U1MCTL
        bis.b   #0x30, &0x0005          ; ME2: UTXE1, URXE1
        bic.b   #0x01, &0x0078          ; U1CTL: out of reset
        bis.b   #0x10, &0x0001          ; IE2: URXIE1
sleep:  bis     #0x0018, sr             ; LPM0 with GIE
        jmp     sleep

        .section .resetvec,"a",@progbits
        .word   _start
