// The x86_64 counterpart of floor_i386.S: the least a hand-written frame
// does when nothing faults and still keeps every promise the region makes
// on that path, with every non-volatile register saved and described as
// the region saves them, a handler found through its unwind data, and the
// frame found again after the call through the region's thread-local slot,
// checked against RSP.
//
//   int FloorCall(int (*fn)(void))
//   int FloorCallNoQuery(int (*fn)(void))
//
// FloorCall reads the time-stamp counter before and after the call and
// queries the guard page only when the call took as long as the run-time's
// gate (stack_guard.h); FloorCallNoQuery makes no check of it at all.
//
// Frame, from RSP after the prologue: 0..31 home space, 32 previous slot,
// 40 MXCSR, 44 x87 control, 46 x87 status, 48..95 the query's answer (and
// scratch; 88 the frame's cookie, as the region writes one, while fn
// runs), 96..255 XMM6..XMM15, 256 the counter before the call, 264 R15
// ... RBP.

#include "runtime/x86_64_frame.inc"
#include "tests/common/function_x86_64.inc"

        .macro  FLOOR name, query
        FUNCTION \name
        SAVE_NONVOLATILE 264, 96
        .seh_endprologue
        .seh_handler FloorHandler, @except
        cmpl    $STACK_GUARANTEE, %gs:TEB_GUARANTEED_STACK_BYTES
        jb      9f
        cmpl    $0, StackGuardDisarmedThreads(%rip)
        jne     9f
1:      movq    RegionSlotOffset(%rip), %r8
        movq    %gs:(%r8), %r9
        movq    %r9, 32(%rsp)
        movq    %rsp, %gs:(%r8)
        leaq    FloorHandler(%rip), %r9
        xorq    %rsp, %r9
        movq    %r9, 88(%rsp)
        stmxcsr 40(%rsp)
        fnstcw  44(%rsp)
        fnstsw  46(%rsp)
        .if     \query
        movq    %rcx, %r10
        rdtsc
        shlq    $32, %rdx
        orq     %rdx, %rax
        movq    %rax, 256(%rsp)
        callq   *%r10
        .else
        callq   *%rcx
        .endif
        movq    RegionSlotOffset(%rip), %rcx
        movq    %gs:(%rcx), %rdx
        cmpq    %rdx, %rsp
        jne     3f
2:      movq    %rdx, %rsp
        cld
        ldmxcsr 40(%rsp)
        fnstcw  48(%rsp)
        fnstsw  50(%rsp)
        movzwl  48(%rsp), %ecx
        cmpw    44(%rsp), %cx
        jne     6f
        movzwl  46(%rsp), %ecx
        notl    %ecx
        andw    50(%rsp), %cx
        testb   $FP_EXCEPTION_FLAGS, %cl
        jnz     6f
        emms
4:      movq    RegionSlotOffset(%rip), %rcx
        movq    32(%rsp), %rdx
        movq    %rdx, %gs:(%rcx)
        cmpl    $0, StackGuardDisarmedThreads(%rip)
        jne     5f
5:
        .if     \query
        movl    %eax, %ebx
        rdtsc
        shlq    $32, %rdx
        orq     %rdx, %rax
        subq    256(%rsp), %rax
        movl    StackGuardGateTicks(%rip), %edx
        cmpq    %rdx, %rax
        jb      8f
        movq    %gs:TEB_STACK_LIMIT, %rcx
        subq    $PAGE_BYTES, %rcx
        leaq    48(%rsp), %rdx
        movl    $48, %r8d
        callq   *__imp_VirtualQuery(%rip)
8:      movl    %ebx, %eax
        .endif
        RESTORE_NONVOLATILE 264, 96
        retq
6:      fnclex
        fldcw   44(%rsp)
        emms
        jmp     4b
9:      jmp     1b
        // The slot and RSP disagree: the region would look for its frame
        // here; the floor trusts the slot.
3:      jmp     2b
        .seh_endproc
        .endm

        FLOOR   FloorCall, 1
        FLOOR   FloorCallNoQuery, 0

        .p2align 4
FloorHandler:
        movl    $1, %eax                // ExceptionContinueSearch
        ret
