; Target of the profile tests: code without symbols that crt0 copies into
; RAM (it is .data). main calls it 300 times with R12 = 0, when it skips
; its call of leaf, then 200 times with R12 = 1, when it makes it: the
; address the call returns to is in RAM, where no CALL was when the profile
; began, and has run before. Then peek reads through a pointer 500 times,
; every other time at a peripheral register, which translated code leaves
; to the step.
        .section .text.main,"ax",@progbits
        .global main
        .type   main,@function
main:
        mov     #300, r10
        clr     r12
1:      call    #ram_code
        dec     r10
        jnz     1b
        mov     #200, r10
        mov     #1, r12
2:      call    #ram_code
        dec     r10
        jnz     2b
        mov     #500, r10
3:      mov     #0x0200, r12
        bit     #1, r10
        jz      4f
        mov     #0x0120, r12            ; WDTCTL
4:      call    #peek
        dec     r10
        jnz     3b
        clr     r12
        ret
        .size   main, .-main

        .global leaf
        .type   leaf,@function
leaf:
        inc     r4
        ret
        .size   leaf, .-leaf

        .global peek
        .type   peek,@function
peek:
        inc     r6
        mov     @r12, r13
        add     r13, r5
        ret
        .size   peek, .-peek

        .data
ram_code:
        tst     r12
        jz      1f
        call    #leaf
1:      inc     r7
        ret
