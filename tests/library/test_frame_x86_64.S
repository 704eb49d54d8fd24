// A frame of the test's own around one call, on x86_64: found by the
// dispatcher through this function's unwind data, which names the test's
// TestFrameHandler. test_frame.h describes the layout.
//
//   int CallUnderTestFrame(int (*fn)(void) /* RCX */, TestFrame* frame /* RDX */,
//                   int* result /* R8 */)
//
// Frame, from RSP after the prologue (the establisher frame) up: 0..31 home
// space for fn, 32 frame, 40 result, 48..207 XMM6..XMM15, then the saved
// general registers and the return address.

#include "runtime/x86_64_frame.inc"
#include "tests/common/function_x86_64.inc"

        FUNCTION CallUnderTestFrame
        SAVE_NONVOLATILE 216, 48
        .seh_endprologue
        .seh_handler TestFrameHandler, @except
        movq    %rdx, 32(%rsp)
        movq    %r8, 40(%rsp)
        callq   *%rcx
        movq    40(%rsp), %rcx
        movl    %eax, (%rcx)
        xorl    %eax, %eax
.Ldone:
        RESTORE_NONVOLATILE 216, 48
        retq

// Where RtlUnwindEx resumes when the handler took the exception: RSP is the
// establisher frame again.
        .p2align 4
        .globl  TestFrameResume
TestFrameResume:
        movl    $1, %eax
        jmp     .Ldone
        .seh_endproc
