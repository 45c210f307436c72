; For the F149 (-m msp430f149), with its own start-up code: USART0 at 2400
; baud from the 32768 Hz ACLK (UxBR 13, UxMCTL 0x6B), the CPU in LPM3 while
; it waits. The receive handler sends back each byte it takes from U0RXBUF;
; after a '.' it waits for TXEPT and ends the run (PC 0) with R12 = the
; number of bytes received.

        .equ    WDTCTL, 0x0120
        .equ    IE1, 0x0000
        .equ    IFG1, 0x0002
        .equ    ME1, 0x0004
        .equ    P3SEL, 0x001B
        .equ    U0CTL, 0x0070
        .equ    U0TCTL, 0x0071
        .equ    U0MCTL, 0x0073
        .equ    U0BR0, 0x0074
        .equ    U0BR1, 0x0075
        .equ    U0RXBUF, 0x0076
        .equ    U0TXBUF, 0x0077
        .equ    CHAR, 0x10
        .equ    SWRST, 0x01
        .equ    SSEL_ACLK, 0x10
        .equ    TXEPT, 0x01
        .equ    UTXE0_URXE0, 0xC0
        .equ    URXIE0, 0x40
        .equ    UTXIFG0, 0x80
        .equ    LPM3_GIE, 0x00D8        ; CPUOFF, SCG0, SCG1, GIE
        .equ    RAM_END, 0x0A00

        .section .text.crt0,"ax",@progbits
        .global _start
_start:
        mov     #0x5A80, &WDTCTL        ; password | hold
        mov     #RAM_END, r1
        clr     r12
        bis.b   #0x30, &P3SEL           ; P3.4 UTXD0, P3.5 URXD0
        mov.b   #CHAR | SWRST, &U0CTL
        mov.b   #SSEL_ACLK, &U0TCTL
        mov.b   #13, &U0BR0
        mov.b   #0, &U0BR1
        mov.b   #0x6B, &U0MCTL
        bis.b   #UTXE0_URXE0, &ME1
        bic.b   #SWRST, &U0CTL
        bis.b   #URXIE0, &IE1
sleep:  bis     #LPM3_GIE, r2
        jmp     sleep

isr_rx:
        mov.b   &U0RXBUF, r15
        inc     r12
1:      bit.b   #UTXIFG0, &IFG1
        jz      1b
        mov.b   r15, &U0TXBUF
        cmp.b   #'.', r15
        jne     3f
2:      bit.b   #TXEPT, &U0TCTL
        jz      2b
        mov     #0, r0
3:      reti

unused: reti

; 0xFFE0-0xFFFC; the F149's USART0 receive vector is 9 (0xFFF2).
        .section .vectors,"a",@progbits
        .word   unused, unused, unused, unused, unused, unused, unused, unused
        .word   unused, isr_rx, unused, unused, unused, unused, unused

        .section .resetvec,"a",@progbits
        .word   _start
