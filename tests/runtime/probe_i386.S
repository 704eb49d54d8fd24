// int __cdecl ProbeRegisters(int (__cdecl* call)(int (__cdecl*)(void)),
//                            int (__cdecl* fn)(void), ProbeResult* out)
//
// Loads known values into EBX, ESI, EDI and EBP, calls call(fn), and stores
// what those registers and ESP hold afterwards, next to what they held
// before, so a test can compare them. Returns call's result.
//
// ProbeResult: ebx, esi, edi, ebp, esp_before, esp_after (six longs).

#include "tests/common/function_i386.inc"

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
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

// int __cdecl ProbeEnter(GuardState* state, int (__cdecl* fn)(void),
//                        ProbeResult* out)
//
// The same for the region's own frame: calls FaultGuardEnter(state, fn)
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
        call    _FaultGuardEnter
        addl    $8, %esp
        movl    28(%esp), %ecx
        movl    %ebx, 0(%ecx)
        movl    %esi, 4(%ecx)
        movl    %edi, 8(%ecx)
        movl    %ebp, 12(%ecx)
        movl    %esp, 20(%ecx)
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
