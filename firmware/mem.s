; The memory functions that clang emits calls to on its own (structure
; copies, array initialisation), byte by byte. Arguments as in C:
; R12 destination, R13 source or fill byte, R14 count; R12 is returned.

        .section .text.memcpy,"ax",@progbits
        .global memcpy
        .global memmove
memmove:
        cmp     r12, r13
        jhs     memcpy                  ; source at or above: forward is safe
        mov     r12, r15
        add     r14, r15
        add     r14, r13
        tst     r14
        jz      2f
1:      dec     r13
        dec     r15
        mov.b   @r13, r11
        mov.b   r11, 0(r15)
        dec     r14
        jnz     1b
2:      ret

memcpy:
        mov     r12, r15
        tst     r14
        jz      2f
1:      mov.b   @r13+, r11
        mov.b   r11, 0(r15)
        inc     r15
        dec     r14
        jnz     1b
2:      ret

        .section .text.memset,"ax",@progbits
        .global memset
memset:
        mov     r12, r15
        tst     r14
        jz      2f
1:      mov.b   r13, 0(r15)
        inc     r15
        dec     r14
        jnz     1b
2:      ret
