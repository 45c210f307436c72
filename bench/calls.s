; Calls and returns above all: a recursive Fibonacci whose two calls sit at
; different places, then nested calls of small routines, direct and through a
; register. It never ends; assembled with ROUNDS defined, it ends (PC 0) after
; ROUNDS rounds.

        .text
        .global start
start:
        mov     #0x5a80, &0x0120        ; stop the watchdog
        mov     #0x0a00, sp
.ifdef ROUNDS
        mov     #ROUNDS, r11
.endif

outer:
        mov     #15, r12
        call    #fib
        mov     r12, &0x0200
        mov     #100, r10
chain:  call    #level1
        mov     #leaf, r15
        call    r15
        dec     r10
        jnz     chain
.ifdef ROUNDS
        dec     r11
        jz      done
.endif
        jmp     outer

; r12 = fib(r12), recursively; the argument waits on the stack.
fib:    cmp     #2, r12
        jnc     1f
        push    r12
        sub     #1, r12
        call    #fib
        mov     @sp, r13
        mov     r12, 0(sp)              ; fib(n - 1) waits instead
        mov     r13, r12
        sub     #2, r12
        call    #fib
        add     @sp+, r12
1:      ret

level1: push    r4
        mov     #3, r4
        call    #level2
        add     r4, r5
        pop     r4
        ret

level2: inc     r6
        call    #leaf
        call    #leaf
        ret

leaf:   add     r6, r7
        ret

.ifdef ROUNDS
done:   mov     #0, r0
.endif

        .section .resetvec,"a",@progbits
        .word   start
