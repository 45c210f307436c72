; USART1 of an F149 (corvane -m msp430f149) as a UART at 9600 baud from
; SMCLK (the DCO's 750 kHz or so: UxBR 78): sends "hi" and a line end, then
; echoes every byte it receives. Polls IFG2; no interrupts.
        .text
        .global _start
_start: mov     #0x0a00, sp             ; the top of the F149's RAM
        mov     #0x5a80, &0x0120        ; stop the watchdog
        bis.b   #0xc0, &0x001b          ; P3SEL: P3.6 UTXD1, P3.7 URXD1
        mov.b   #0x11, &0x0078          ; U1CTL: 8 bits, held in reset
        mov.b   #0x20, &0x0079          ; U1TCTL: UCLK = SMCLK
        mov.b   #78, &0x007c            ; U1BR0
        mov.b   #0, &0x007d             ; U1BR1
        mov.b   #0, &0x007b             ; U1MCTL
        bis.b   #0x30, &0x0005          ; ME2: UTXE1, URXE1
        bic.b   #0x01, &0x0078          ; U1CTL: out of reset
        mov     #hello, r14
send:   mov.b   @r14+, r15
        tst.b   r15
        jz      echo
        call    #putc
        jmp     send
echo:   bit.b   #0x10, &0x0003          ; IFG2: URXIFG1
        jz      echo
        mov.b   &0x007e, r15            ; U1RXBUF
        call    #putc
        jmp     echo

putc:   bit.b   #0x20, &0x0003          ; IFG2: UTXIFG1
        jz      putc
        mov.b   r15, &0x007f            ; U1TXBUF
        ret

hello:  .asciz  "hi\n"

        .section .resetvec,"a",@progbits
        .word   _start
