// The x86_64 counterpart of bare_frame_i386.S: the least a hand-written frame
// can do and still catch an integer divide fault correctly and abandon the
// faulting frame. Its handler, found through the frame's unwind data, tests
// the code and lets RtlUnwindEx unwind every frame below and resume in its
// own, which gives back the registers it saved. No floating-point reset, no
// class, no object, no C++ exception.
//
//   int BareCall(int (*fn)(void))          1 when fn faulted, else 0
//   int BareCallNoUnwind(int (*fn)(void))
//
// The second skips RtlUnwindEx: its handler points the faulting context at
// the frame's own exit (RSP at the establisher frame, RAX = 1) and has the
// dispatcher continue there. That is only sound while nothing between it
// and the fault has a frame of its own to unwind; it is measured to show
// what RtlUnwindEx costs. (Leaving the handler by a jump, as the i386 bare
// frame does, leaves 64-bit Wine's dispatcher in a state in which the next
// fault never returns.)
//
// Frame, from RSP after the prologue (the establisher frame) up: 0..31 home
// space for fn, 32..191 XMM6..XMM15, 192 padding, 200 R15, R14, R13, R12,
// RSI, RDI, RBX, RBP, then the return address. Every non-volatile register
// is saved, as the region saves them: fn is not trusted to keep any.

#include "runtime/x86_64_frame.inc"
#include "tests/common/function_x86_64.inc"

        .macro  BARE name, handler
        FUNCTION \name
        SAVE_NONVOLATILE 200, 32
        .seh_endprologue
        .seh_handler \handler, @except
        callq   *%rcx
        xorl    %eax, %eax
\name\()_exit:
        RESTORE_NONVOLATILE 200, 32
        retq
// RtlUnwindEx lands here with RSP at the establisher frame and RAX = 1.
\name\()_resume:
        jmp     \name\()_exit
        .seh_endproc
        .endm

        BARE    BareCall, BareHandler
        BARE    BareCallNoUnwind, BareHandlerNoUnwind

// EXCEPTION_DISPOSITION handler(record RCX, frame RDX, context R8, dispatcher R9)
//
// RtlUnwindEx(frame, resume, record, 1, context, dispatcher->HistoryTable)
// unwinds from its caller, this handler, so the handler's own frame is
// described too.
        .p2align 4
        .seh_proc BareHandler
BareHandler:
        subq    $56, %rsp
        .seh_stackalloc 56
        .seh_endprologue
        testl   $6, 4(%rcx)             // unwinding: nothing to do
        jnz     2f
        cmpl    $0xC0000094, (%rcx)
        jne     2f
        movq    %r8, 32(%rsp)
        movq    64(%r9), %rax           // DISPATCHER_CONTEXT.HistoryTable
        movq    %rax, 40(%rsp)
        movq    %rcx, %r8
        movq    %rdx, %rcx
        leaq    BareCall_resume(%rip), %rdx
        movl    $1, %r9d
        callq   RtlUnwindEx
2:      movl    $1, %eax                // ExceptionContinueSearch
        addq    $56, %rsp
        ret
        .seh_endproc

// CONTEXT: Rax at 0x78, Rsp at 0x98, Rip at 0xF8.
        .p2align 4
BareHandlerNoUnwind:
        testl   $6, 4(%rcx)
        jnz     2f
        cmpl    $0xC0000094, (%rcx)
        jne     2f
        movq    $1, 0x78(%r8)
        movq    %rdx, 0x98(%r8)
        leaq    BareCallNoUnwind_exit(%rip), %rax
        movq    %rax, 0xF8(%r8)
        xorl    %eax, %eax              // ExceptionContinueExecution
        ret
2:      movl    $1, %eax
        ret

// The faulting call and the plain one, as the region's callers see them.
        FUNCTION BenchDivide
        .seh_endprologue
        movl    $100, %eax
        xorl    %ecx, %ecx
        cltd
        idivl   %ecx
        ret
        .seh_endproc

        FUNCTION BenchReturn
        .seh_endprologue
        movl    $7, %eax
        ret
        .seh_endproc
