; Target of the profile tests: functions whose calls and cycles are known.
; main calls leaf 3 times and twice 2 times; twice calls leaf 2 times.
; In the model's cycle table CALL #N takes 3 cycles, RET 3, INC Rn 1:
;   leaf:  inc r4, ret                       4 cycles, 2 instructions
;   twice: 2 x call #leaf, ret               9 of its own, 17 with the leaves
;   main:  5 calls, clr r12, ret             19 of its own
        .section .text.main,"ax",@progbits
        .global main
        .type   main,@function
main:
        call    #leaf
        call    #leaf
        call    #twice
        call    #leaf
        call    #twice
        clr     r12
        ret
        .size   main, .-main

        .global twice
        .type   twice,@function
twice:
        call    #leaf
        call    #leaf
        ret
        .size   twice, .-twice

        .global leaf
        .type   leaf,@function
leaf:
        inc     r4
        ret
        .size   leaf, .-leaf
