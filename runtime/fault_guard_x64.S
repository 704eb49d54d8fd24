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

#include "runtime/x64_frame.inc"

        .text
        .p2align 4
        .globl  FaultGuardEnter
        .def    FaultGuardEnter; .scl 2; .type 32; .endef
        .seh_proc FaultGuardEnter
FaultGuardEnter:
        SAVE_NONVOLATILE 216, 48
        .seh_endprologue
        .seh_handler FaultGuardHandler, @except, @unwind
        movq    %rcx, 32(%rsp)
        stmxcsr 40(%rsp)
        fnstcw  44(%rsp)
        callq   *%rdx
        // A call that is the last instruction before a label would leave its
        // return address on the label; the unwinder must see it in the body.
        nop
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
        fninit
        fldcw   44(%rsp)
        ldmxcsr 40(%rsp)
        xorl    %eax, %eax
        jmp     .Lexit
        .seh_endproc
