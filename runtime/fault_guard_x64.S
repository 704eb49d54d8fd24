// The protected region's frame on x86-64, written out by hand because its
// layout is what the handler and the resume path rely on.
//
//   int FaultGuardEnter(GuardState* state /* RCX */, int (*fn)(void) /* RDX */)
//
// There is no handler chain on this processor: the dispatcher finds
// FaultGuardHandler through this function's unwind data, and so does every
// unwinder that walks through it (the system's RtlUnwindEx, GCC's, a
// debugger's). The prologue saves every non-volatile register, general and
// XMM, and describes each save, so that any of them can unwind this frame.
//
// Frame, from RSP after the prologue (the establisher frame) up:
//   0..31 home space for fn, 32 state, 40 MXCSR, 44 x87 control word,
//   48..207 XMM6..XMM15, 208 padding, 216 R15, R14, R13, R12, RSI, RDI,
//   RBX, RBP, then the return address.
//
// Both ways out restore the caller's registers from these slots, whatever
// the frames below left in the registers: the normal return from fn, and
// FaultGuardResume, where RtlUnwindEx lands with RSP at the establisher
// frame after the handler took an exception.

        .text
        .p2align 4
        .globl  FaultGuardEnter
        .def    FaultGuardEnter; .scl 2; .type 32; .endef
        .seh_proc FaultGuardEnter
FaultGuardEnter:
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rbx
        .seh_pushreg %rbx
        pushq   %rdi
        .seh_pushreg %rdi
        pushq   %rsi
        .seh_pushreg %rsi
        pushq   %r12
        .seh_pushreg %r12
        pushq   %r13
        .seh_pushreg %r13
        pushq   %r14
        .seh_pushreg %r14
        pushq   %r15
        .seh_pushreg %r15
        subq    $216, %rsp
        .seh_stackalloc 216
        movaps  %xmm6, 48(%rsp)
        .seh_savexmm %xmm6, 48
        movaps  %xmm7, 64(%rsp)
        .seh_savexmm %xmm7, 64
        movaps  %xmm8, 80(%rsp)
        .seh_savexmm %xmm8, 80
        movaps  %xmm9, 96(%rsp)
        .seh_savexmm %xmm9, 96
        movaps  %xmm10, 112(%rsp)
        .seh_savexmm %xmm10, 112
        movaps  %xmm11, 128(%rsp)
        .seh_savexmm %xmm11, 128
        movaps  %xmm12, 144(%rsp)
        .seh_savexmm %xmm12, 144
        movaps  %xmm13, 160(%rsp)
        .seh_savexmm %xmm13, 160
        movaps  %xmm14, 176(%rsp)
        .seh_savexmm %xmm14, 176
        movaps  %xmm15, 192(%rsp)
        .seh_savexmm %xmm15, 192
        .seh_endprologue
        .seh_handler FaultGuardHandler, @except
        movq    %rcx, 32(%rsp)
        stmxcsr 40(%rsp)
        fnstcw  44(%rsp)
        callq   *%rdx
        // A call that is the last instruction before a label would leave its
        // return address on the label; the unwinder must see it in the body.
        nop
.Lexit:
        movaps  48(%rsp), %xmm6
        movaps  64(%rsp), %xmm7
        movaps  80(%rsp), %xmm8
        movaps  96(%rsp), %xmm9
        movaps  112(%rsp), %xmm10
        movaps  128(%rsp), %xmm11
        movaps  144(%rsp), %xmm12
        movaps  160(%rsp), %xmm13
        movaps  176(%rsp), %xmm14
        movaps  192(%rsp), %xmm15
        addq    $216, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rsi
        popq    %rdi
        popq    %rbx
        popq    %rbp
        retq

// Where RtlUnwindEx resumes once the handler took an exception: RSP is the
// establisher frame again, every frame below it is gone. The foreign code's
// floating-point modes go with its frames: MXCSR and the x87 control word
// come back as they were at entry, and the x87 register stack and its
// pending flags are cleared.
        .p2align 4
        .globl  FaultGuardResume
FaultGuardResume:
        cld
        fninit
        fldcw   44(%rsp)
        ldmxcsr 40(%rsp)
        xorl    %eax, %eax
        jmp     .Lexit
        .seh_endproc
