; A loop through every addressing mode, both widths, the constant generator,
; the stack, calls and every jump condition, over a table in RAM. It never
; ends; the benchmark runs it for a number of instructions. Assembled with
; ROUNDS defined, it ends (PC 0) after ROUNDS times 65,536 rounds.

        .text
        .global start
start:
        mov     #0x5a80, &0x0120        ; stop the watchdog
        mov     #0x0a00, sp
        mov     #0x0200, r4
        mov     #32, r5
fill:   mov     r5, 0(r4)               ; indexed destination
        incd    r4
        dec     r5
        jnz     fill
        clr     &0x0260
.ifdef ROUNDS
        mov     #ROUNDS, &0x0264
        clr     r15
.endif

outer:
.ifdef ROUNDS
        dec     r15
        jnz     0f
        dec     &0x0264
        jz      done
0:
.endif
        mov     #0x0200, r4
        mov     #32, r5
        clr     r6
        clr     r10
inner:  add     @r4+, r6                ; autoincrement, word
        mov.b   -2(r4), r7              ; indexed source, byte
        xor     r7, r6
        rla     r6
        addc    #0, r6                  ; constant generator
        bit     #0x0100, r6             ; immediate
        jz      1f
        inc     &0x0260                 ; absolute read-modify-write
1:      push    r6
        call    #sub
        pop     r8
        cmp     r8, r6
        jne     2f
        add.b   #1, r10
2:      sub     #1, r5
        jge     inner
        mov     r6, &0x0262
        swpb    r6
        sxt     r6
        cmp.b   @r4, r6                 ; indirect
        jl      3f
        rra     r6
3:      jc      outer
        jmp     outer

sub:    mov     2(sp), r9               ; the pushed word
        and     #0x00ff, r9
        dadd    r9, r11
        bis.b   #0x10, r12
        bic     #0x0f0f, r12
        rrc     r13
        push.b  r9
        mov     @sp+, r14
        ret

.ifdef ROUNDS
done:   mov     #0, r0
.endif

        .section .resetvec,"a",@progbits
        .word   start
