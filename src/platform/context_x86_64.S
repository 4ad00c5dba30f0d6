// Register switch of the task kernel for x86-64 System V: saves the callee-saved registers
// and the SSE/x87 control words on the old stack, stores its stack pointer, and resumes the
// other context from its stack.
#if defined(__x86_64__)
        .text
        .globl  velmora_context_switch
        .type   velmora_context_switch, @function
// void velmora_context_switch(void** save_sp, void* new_sp)
velmora_context_switch:
        .cfi_startproc
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $8, %rsp
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        addq    $8, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .cfi_endproc
        .size   velmora_context_switch, .-velmora_context_switch

        .globl  velmora_context_start
        .type   velmora_context_start, @function
// First frame of every coroutine: r12 holds the entry, r13 its argument.
velmora_context_start:
        .cfi_startproc
        .cfi_undefined rip
        movq    %r13, %rdi
        callq   *%r12
        ud2
        .cfi_endproc
        .size   velmora_context_start, .-velmora_context_start
#endif
        .section .note.GNU-stack,"",@progbits
