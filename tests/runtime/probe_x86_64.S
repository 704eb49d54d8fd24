// The x86_64 counterparts of probe_i386.S.
//
// int ProbeRegisters(int (*call)(int (*)(void)), int (*fn)(void), ProbeResult* out)
//
// Loads known values into every non-volatile register (RBX, RBP, RDI, RSI,
// R12-R15: 0x0B0B0B0B00000000 + n for register n, counted from 1; XMM6-XMM15:
// both halves 0xC0C0C0C000000000 + n for XMM5+n), calls call(fn), and stores
// what the registers hold afterwards, RSP before and after, and the flags
// right after the call, for the test to compare (the direction flag is
// cleared once stored). Returns call's result.
//
// int ProbeEnter(RegionState* state, int (*fn)(void), ProbeResult* out)
//
// The same for the region's own frame: calls RegionEnter(state, fn)
// directly, so nothing between the probe and the frame saves a register on
// the frame's behalf.
//
// ProbeResult: gpr[8] in the order above, xmm[10][2], rsp_before, rsp_after,
// flags.

#include "tests/common/function_x86_64.inc"
#include "tests/runtime/probe_values.inc"

        .macro  LOADX n
        movabsq $(0xC0C0C0C000000000 + \n), %rax
        movq    %rax, %xmm\n
        .endm

        .macro  PROBE name, enter
        FUNCTION \name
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
        movq    %r8, 32(%rsp)
        movq    %rsp, 224(%r8)
        .if \enter == 0
        movq    %rcx, %rax
        movq    %rdx, %rcx
        .endif
        movabsq $0x0B0B0B0B00000001, %rbx
        movabsq $0x0B0B0B0B00000002, %rbp
        movabsq $0x0B0B0B0B00000003, %rdi
        movabsq $0x0B0B0B0B00000004, %rsi
        movabsq $0x0B0B0B0B00000005, %r12
        movabsq $0x0B0B0B0B00000006, %r13
        movabsq $0x0B0B0B0B00000007, %r14
        movabsq $0x0B0B0B0B00000008, %r15
        .if \enter == 0
        movq    %rax, %r11
        .endif
        LOADX   6
        LOADX   7
        LOADX   8
        LOADX   9
        LOADX   10
        LOADX   11
        LOADX   12
        LOADX   13
        LOADX   14
        LOADX   15
        .irp    n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        pshufd  $0x44, %xmm\n, %xmm\n
        .endr
        .if \enter == 0
        callq   *%r11
        .else
        callq   RegionEnter
        .endif
        movq    32(%rsp), %rcx
        movq    %rbx, 0(%rcx)
        movq    %rbp, 8(%rcx)
        movq    %rdi, 16(%rcx)
        movq    %rsi, 24(%rcx)
        movq    %r12, 32(%rcx)
        movq    %r13, 40(%rcx)
        movq    %r14, 48(%rcx)
        movq    %r15, 56(%rcx)
        movups  %xmm6, 64(%rcx)
        movups  %xmm7, 80(%rcx)
        movups  %xmm8, 96(%rcx)
        movups  %xmm9, 112(%rcx)
        movups  %xmm10, 128(%rcx)
        movups  %xmm11, 144(%rcx)
        movups  %xmm12, 160(%rcx)
        movups  %xmm13, 176(%rcx)
        movups  %xmm14, 192(%rcx)
        movups  %xmm15, 208(%rcx)
        movq    %rsp, 232(%rcx)
        pushfq
        popq    240(%rcx)
        cld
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
        .seh_endproc
        .endm

        PROBE   ProbeRegisters, 0
        PROBE   ProbeEnter, 1


// void* CurrentHandlerChain(void): x86_64 has no handler chain; always null.
        FUNCTION CurrentHandlerChain
        .seh_endprologue
        xorl    %eax, %eax
        ret
        .seh_endproc

// int CallUnderFrame(void* handler, int (*fn)(void))
// Calls fn in a frame whose language-specific handler hands every call on
// to `handler`, kept in the frame, with the same arguments: dispatch and
// unwind alike, as an i386 frame's handler sees both.
        FUNCTION CallUnderFrame
        subq    $56, %rsp
        .seh_stackalloc 56
        .seh_endprologue
        .seh_handler CallUnderFrameHandler, @except, @unwind
        movq    %rcx, 32(%rsp)
        callq   *%rdx
        nop
        addq    $56, %rsp
        ret
        .seh_endproc

// RDX is the establisher frame: CallUnderFrame's RSP after its prologue.
        .p2align 4
CallUnderFrameHandler:
        jmp     *32(%rdx)

// int CallUnderTakingFrame(int (*fn)(void))
// Calls fn in a frame whose handler takes every exception reaching it, as
// host code with an exception block of its own does: the handler unwinds
// the frames below and the function returns TAKEN_BY_FRAME, with the
// non-volatile registers the unwind gives back.
// DISPATCHER_CONTEXT's HistoryTable (checked by the tests against the
// headers).
#define DISPATCHER_HISTORY_TABLE 0x40
        FUNCTION CallUnderTakingFrame
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        .seh_handler TakingHandler, @except
        callq   *%rcx
        // The return address must not be the epilogue's first instruction:
        // the dispatcher calls no handler of a frame it takes to be leaving.
        nop
.Ltaken_back:
        addq    $40, %rsp
        ret
        .seh_endproc

// RCX the record, RDX the establisher frame, R8 the context, R9 the
// dispatcher's context.
        .p2align 4
        .seh_proc TakingHandler
TakingHandler:
        subq    $56, %rsp
        .seh_stackalloc 56
        .seh_endprologue
        movq    %r8, 32(%rsp)
        movq    DISPATCHER_HISTORY_TABLE(%r9), %rax
        movq    %rax, 40(%rsp)
        movq    %rcx, %r8
        movq    %rdx, %rcx
        leaq    .Ltaken_back(%rip), %rdx
        movq    $TAKEN_BY_FRAME, %r9
        callq   RtlUnwindEx
        ud2
        .seh_endproc
