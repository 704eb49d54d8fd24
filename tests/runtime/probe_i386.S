// int __cdecl ProbeRegisters(int (__cdecl* call)(int (__cdecl*)(void)),
//                            int (__cdecl* fn)(void), ProbeResult* out)
//
// Loads known values into EBX, ESI, EDI and EBP, calls call(fn), and stores
// what those registers and ESP hold afterwards, next to what they held
// before, so a test can compare them, and the flags right after the call.
// Returns call's result. The direction flag is cleared once stored, so that
// the test that reads it runs as the calling convention wants, whatever
// call left.
//
// ProbeResult: ebx, esi, edi, ebp, esp_before, esp_after, flags (seven
// longs).

#include "tests/common/function_i386.inc"
#include "tests/runtime/probe_values.inc"

        FUNCTION ProbeRegisters
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        // 20(%esp) call, 24(%esp) fn, 28(%esp) out
        movl    28(%esp), %eax
        movl    %esp, 16(%eax)
        movl    24(%esp), %edx
        movl    20(%esp), %ecx
        movl    $0x0B0B0B0B, %ebx
        movl    $0x05151515, %esi
        movl    $0x0D1D1D1D, %edi
        movl    $0x0BBB0BBB, %ebp
        pushl   %edx
        call    *%ecx
        addl    $4, %esp
        // EAX holds call's result; the out pointer is still on the stack.
        movl    28(%esp), %ecx
        movl    %ebx, 0(%ecx)
        movl    %esi, 4(%ecx)
        movl    %edi, 8(%ecx)
        movl    %ebp, 12(%ecx)
        movl    %esp, 20(%ecx)
        pushfl
        popl    24(%ecx)
        cld
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

// int __cdecl ProbeEnter(RegionState* state, int (__cdecl* fn)(void),
//                        ProbeResult* out)
//
// The same for the region's own frame: calls RegionEnter(state, fn)
// directly, so nothing between the probe and the frame saves a register
// on the frame's behalf.
        FUNCTION ProbeEnter
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        // 20(%esp) state, 24(%esp) fn, 28(%esp) out
        movl    28(%esp), %eax
        movl    %esp, 16(%eax)
        movl    24(%esp), %edx
        movl    20(%esp), %ecx
        movl    $0x0B0B0B0B, %ebx
        movl    $0x05151515, %esi
        movl    $0x0D1D1D1D, %edi
        movl    $0x0BBB0BBB, %ebp
        pushl   %edx
        pushl   %ecx
        call    _RegionEnter
        addl    $8, %esp
        movl    28(%esp), %ecx
        movl    %ebx, 0(%ecx)
        movl    %esi, 4(%ecx)
        movl    %edi, 8(%ecx)
        movl    %ebp, 12(%ecx)
        movl    %esp, 20(%ecx)
        pushfl
        popl    24(%ecx)
        cld
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

// void* __cdecl CurrentHandlerChain(void): the head of FS:[0].
        FUNCTION CurrentHandlerChain
        movl    %fs:0, %eax
        ret

// int __cdecl CallUnderFrame(void* handler, int (__cdecl* fn)(void))
// Calls fn under a bare SEH frame whose handler is `handler`, for tests
// that need an outer frame of their own (one that continues execution, for
// instance). The frame is unlinked when fn returns.
        FUNCTION CallUnderFrame
        pushl   %ebp
        movl    %esp, %ebp
        pushl   8(%ebp)
        pushl   %fs:0
        movl    %esp, %fs:0
        call    *12(%ebp)
        movl    -8(%ebp), %ecx
        movl    %ecx, %fs:0
        leave
        ret

// int __cdecl CallUnderTakingFrame(int (__cdecl* fn)(void))
// Calls fn under an SEH frame that takes every exception reaching it, as
// host code with an exception block of its own does: the handler unwinds
// the frames below and the function returns TAKEN_BY_FRAME with the
// registers it saved on entry.
        FUNCTION CallUnderTakingFrame
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        // The record: next, handler, and this frame's EBP to resume with.
        pushl   %ebp
        pushl   $TakingHandler
        pushl   %fs:0
        movl    %esp, %fs:0
        call    *8(%ebp)
.Ltaken_back:
        movl    -24(%ebp), %ecx
        movl    %ecx, %fs:0
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

TakingHandler:
        movl    4(%esp), %eax           // the exception record
        testl   $6, 4(%eax)             // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
        jz      1f
        movl    $1, %eax                // ExceptionContinueSearch
        ret
1:      movl    8(%esp), %esi           // the establisher frame: the record
        pushl   $0
        pushl   %eax
        pushl   $0
        pushl   %esi
        call    _RtlUnwind@16
        movl    8(%esi), %ebp
        leal    -24(%ebp), %esp
        movl    $TAKEN_BY_FRAME, %eax
        jmp     .Ltaken_back
