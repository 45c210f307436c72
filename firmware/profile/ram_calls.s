; Target of the profile tests: code without symbols that crt0 copies into
; RAM (it is .data) and main calls 500 times; it calls leaf twice, so the
; addresses its calls return to are in RAM, where no CALL was when the
; profile began.
        .section .text.main,"ax",@progbits
        .global main
        .type   main,@function
main:
        mov     #500, r10
1:      call    #ram_code
        dec     r10
        jnz     1b
        clr     r12
        ret
        .size   main, .-main

        .global leaf
        .type   leaf,@function
leaf:
        inc     r4
        ret
        .size   leaf, .-leaf

        .data
ram_code:
        call    #leaf
        call    #leaf
        ret
