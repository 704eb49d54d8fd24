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
//   0..31 home space for fn (once fn returned: the modes it left),
//   32 state, 40 unused, 48..207 XMM6..XMM15, 208 padding, 216 R15, R14,
//   R13, R12, RSI, RDI, RBX, RBP, then the return address.
//
// Both ways out restore the caller's registers from these slots, whatever
// the frames below left in the registers: the normal return from fn, and
// FaultGuardResume, where RtlUnwindEx lands with RSP at the establisher
// frame after the handler took an exception. Both put back the
// floating-point modes the frame found at entry and keeps in state (MXCSR,
// the x87 control and status words): the normal return only what fn
// changed, so that it costs a few stores and compares when nothing did.

#include "runtime/x64_frame.inc"

        .text
        .p2align 4
        .globl  FaultGuardEnter
        .def    FaultGuardEnter; .scl 2; .type 32; .endef
        .seh_proc FaultGuardEnter
FaultGuardEnter:
        SAVE_NONVOLATILE 216, 48
        // The handler reads the state from its slot, the lowest this frame
        // writes: the store that may touch the guard page first belongs to
        // the prologue, so that an overflow raised by it reaches the frames
        // outside (the dispatcher calls no handler of a frame still in its
        // prologue), never a handler with an empty slot.
        movq    %rcx, 32(%rsp)
        .seh_endprologue
        .seh_handler FaultGuardHandler, @except, @unwind
        stmxcsr 28(%rcx)
        fnstcw  32(%rcx)
        fnstsw  34(%rcx)
        callq   *%rdx
        // EAX is fn's result; RCX and RDX are free.
        movq    32(%rsp), %rdx
        stmxcsr 0(%rsp)
        movl    0(%rsp), %ecx
        cmpl    28(%rdx), %ecx
        je      1f
        ldmxcsr 28(%rdx)
1:      fnstcw  4(%rsp)
        fnstsw  6(%rsp)
        movzwl  4(%rsp), %ecx
        cmpw    32(%rdx), %cx
        jne     2f
        movzwl  34(%rdx), %ecx
        notl    %ecx
        andw    6(%rsp), %cx
        testb   $0x3F, %cl
        jz      .Lexit
        // Flags first: FLDCW waits, and traps on a pending unmasked one.
2:      fnclex
        fldcw   32(%rdx)
.Lexit:
        RESTORE_NONVOLATILE 216, 48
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
        movq    32(%rsp), %rdx
        fninit
        fldcw   32(%rdx)
        ldmxcsr 28(%rdx)
        xorl    %eax, %eax
        jmp     .Lexit
        .seh_endproc
