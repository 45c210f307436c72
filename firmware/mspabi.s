; Integer helpers that clang calls for what the CPU has no instruction for:
; multiplication, division and remainder, and shifts by a variable count.
;
; Calling convention (MSP430 EABI): arguments in R12-R15, 32-bit values as
; low:high pairs R12:R13 and R14:R15; result in R12 or R12:R13; R11-R15 may be
; clobbered, R4-R10 are preserved. Nothing here uses the hardware multiplier,
; so the helpers work whatever a program does with it.
;
; Division truncates toward zero; a remainder has the sign of the dividend.
; A zero divisor does not trap: the unsigned quotient is all ones and the
; remainder is the dividend (signed: quotient -1, or 1 for a negative
; dividend). The most negative value divided by -1 gives itself.
; Shift counts are taken modulo the width (16 or 32).

; ---- multiplication -------------------------------------------------------

        .section .text.__mspabi_mpyi,"ax",@progbits
        .global __mspabi_mpyi
; R12 = R12 * R13, low 16 bits (the same for signed and unsigned)
__mspabi_mpyi:
        mov     r12, r14                ; multiplicand, moves left
        clr     r12                     ; product
1:      clrc
        rrc     r13                     ; next multiplier bit into C
        jnc     2f
        add     r14, r12
2:      rla     r14
        tst     r13
        jnz     1b
        ret

        .section .text.__mspabi_mpyl,"ax",@progbits
        .global __mspabi_mpyl
; R12:R13 = R12:R13 * R14:R15, low 32 bits
__mspabi_mpyl:
        push    r10
        clr     r10                     ; product, low
        clr     r11                     ; product, high
1:      clrc
        rrc     r15
        rrc     r14                     ; next multiplier bit into C
        jnc     2f
        add     r12, r10
        addc    r13, r11
2:      rla     r12
        rlc     r13
        tst     r14
        jnz     1b
        tst     r15
        jnz     1b
        mov     r10, r12
        mov     r11, r13
        pop     r10
        ret

; ---- 16-bit division ------------------------------------------------------

        .section .text.__mspabi_div16,"ax",@progbits
        .global __mspabi_divu
        .global __mspabi_remu
        .global __mspabi_divi
        .global __mspabi_remi

; R12 = R12 / R13, R14 = R12 % R13, unsigned; clobbers R15.
; Shift-subtract: each round moves one dividend bit into the partial
; remainder and one quotient bit into the freed low bit of R12. The partial
; remainder never exceeds the dividend bits taken so far, so it cannot
; overflow its register.
udiv16:
        clr     r14
        mov     #16, r15
1:      rla     r12
        rlc     r14
        cmp     r13, r14
        jlo     2f
        sub     r13, r14
        bis     #1, r12
2:      dec     r15
        jnz     1b
        ret

; Magnitudes of R12 and R13 divided as udiv16; R11 bit 0 set when the
; quotient is negative, bit 1 when the remainder is.
sdiv16:
        clr     r11
        tst     r12
        jge     1f
        inv     r12
        inc     r12
        mov     #3, r11
1:      tst     r13
        jge     2f
        inv     r13
        inc     r13
        xor     #1, r11
2:      jmp     udiv16

__mspabi_divu:
        jmp     udiv16

__mspabi_remu:
        call    #udiv16
        mov     r14, r12
        ret

__mspabi_divi:
        call    #sdiv16
        bit     #1, r11
        jz      1f
        inv     r12
        inc     r12
1:      ret

__mspabi_remi:
        call    #sdiv16
        mov     r14, r12
        bit     #2, r11
        jz      1f
        inv     r12
        inc     r12
1:      ret

; ---- 32-bit division ------------------------------------------------------

        .section .text.__mspabi_div32,"ax",@progbits
        .global __mspabi_divul
        .global __mspabi_remul
        .global __mspabi_divli
        .global __mspabi_remli

; R12:R13 = R12:R13 / R14:R15, R10:R11 = remainder, unsigned; clobbers R9.
; The same shift-subtract as udiv16. The callers save R9 and R10.
udiv32:
        clr     r10
        clr     r11
        mov     #32, r9
1:      rla     r12
        rlc     r13
        rlc     r10
        rlc     r11
        cmp     r15, r11
        jlo     3f
        jne     2f
        cmp     r14, r10
        jlo     3f
2:      sub     r14, r10
        subc    r15, r11
        bis     #1, r12
3:      dec     r9
        jnz     1b
        ret

; Magnitudes divided as udiv32; R8 bit 0 set when the quotient is negative,
; bit 1 when the remainder is. The callers save R8.
sdiv32:
        clr     r8
        tst     r13
        jge     1f
        inv     r12
        inv     r13
        inc     r12
        adc     r13
        mov     #3, r8
1:      tst     r15
        jge     2f
        inv     r14
        inv     r15
        inc     r14
        adc     r15
        xor     #1, r8
2:      jmp     udiv32

__mspabi_divul:
        push    r10
        push    r9
        call    #udiv32
        pop     r9
        pop     r10
        ret

__mspabi_remul:
        push    r10
        push    r9
        call    #udiv32
        mov     r10, r12
        mov     r11, r13
        pop     r9
        pop     r10
        ret

__mspabi_divli:
        push    r10
        push    r9
        push    r8
        call    #sdiv32
        bit     #1, r8
        jz      1f
        inv     r12
        inv     r13
        inc     r12
        adc     r13
1:      pop     r8
        pop     r9
        pop     r10
        ret

__mspabi_remli:
        push    r10
        push    r9
        push    r8
        call    #sdiv32
        mov     r10, r12
        mov     r11, r13
        bit     #2, r8
        jz      1f
        inv     r12
        inv     r13
        inc     r12
        adc     r13
1:      pop     r8
        pop     r9
        pop     r10
        ret

; ---- shifts ---------------------------------------------------------------

        .section .text.__mspabi_slli,"ax",@progbits
        .global __mspabi_slli
; R12 = R12 << (R13 mod 16)
__mspabi_slli:
        and     #15, r13
        jz      2f
1:      rla     r12
        dec     r13
        jnz     1b
2:      ret

        .section .text.__mspabi_srli,"ax",@progbits
        .global __mspabi_srli
; R12 = R12 >> (R13 mod 16), zeros shifted in
__mspabi_srli:
        and     #15, r13
        jz      2f
1:      clrc
        rrc     r12
        dec     r13
        jnz     1b
2:      ret

        .section .text.__mspabi_srai,"ax",@progbits
        .global __mspabi_srai
; R12 = R12 >> (R13 mod 16), sign bit shifted in
__mspabi_srai:
        and     #15, r13
        jz      2f
1:      rra     r12
        dec     r13
        jnz     1b
2:      ret

        .section .text.__mspabi_slll,"ax",@progbits
        .global __mspabi_slll
; R12:R13 = R12:R13 << (R14 mod 32)
__mspabi_slll:
        and     #31, r14
        jz      2f
1:      rla     r12
        rlc     r13
        dec     r14
        jnz     1b
2:      ret

        .section .text.__mspabi_srll,"ax",@progbits
        .global __mspabi_srll
; R12:R13 = R12:R13 >> (R14 mod 32), zeros shifted in
__mspabi_srll:
        and     #31, r14
        jz      2f
1:      clrc
        rrc     r13
        rrc     r12
        dec     r14
        jnz     1b
2:      ret

        .section .text.__mspabi_sral,"ax",@progbits
        .global __mspabi_sral
; R12:R13 = R12:R13 >> (R14 mod 32), sign bit shifted in
__mspabi_sral:
        and     #31, r14
        jz      2f
1:      rra     r13
        rrc     r12
        dec     r14
        jnz     1b
2:      ret
