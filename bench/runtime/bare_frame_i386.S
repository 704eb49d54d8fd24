// The least a hand-written SEH frame can do and still catch an integer
// divide fault correctly and abandon the faulting frame: test the code,
// unwind the handler chain down to itself (RtlUnwind), take back its own
// frame and registers, and return. No x87 reset, no class, no object, no
// C++ exception.
//
//   int __cdecl BareCall(int (__cdecl* fn)(void))   1 when fn faulted, else 0
//   int __cdecl BareCallNoUnwind(int (__cdecl* fn)(void))
//
// The second skips RtlUnwind: it simply drops every frame above its own
// from the chain. That is only sound while nothing between it and the fault
// has a frame of its own; it is measured to show what RtlUnwind costs.
//
// Frame: +8 fn, +4 return, 0 EBP, -4 EBX, -8 ESI, -12 EDI,
//        -16 EBP again, -20 handler, -24 next (the registration record).

#include "tests/common/function_i386.inc"

        .macro  BARE name, handler
        FUNCTION \name
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        pushl   $\handler
        pushl   %fs:0
        movl    %esp, %fs:0
        call    *8(%ebp)
        xorl    %eax, %eax
1:      movl    -24(%ebp), %ecx
        movl    %ecx, %fs:0
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .endm

        BARE    BareCall, BareHandler
bare_exit:
        jmp     1b
        BARE    BareCallNoUnwind, BareHandlerNoUnwind
bare_exit_no_unwind:
        jmp     1b

// EXCEPTION_DISPOSITION __cdecl handler(record, frame, context, dispatcher)
        .p2align 4
BareHandler:
        movl    4(%esp), %eax
        testl   $6, 4(%eax)             // unwinding: nothing to do
        jnz     2f
        cmpl    $0xC0000094, (%eax)
        jne     2f
        movl    8(%esp), %edx
        pushl   %edx
        pushl   $0
        pushl   %eax
        pushl   $0
        pushl   %edx
        call    _RtlUnwind@16
        popl    %esp                    // the record
        movl    8(%esp), %ebp
        movl    $1, %eax
        jmp     bare_exit
2:      movl    $1, %eax                // ExceptionContinueSearch
        ret

        .p2align 4
BareHandlerNoUnwind:
        movl    4(%esp), %eax
        testl   $6, 4(%eax)
        jnz     2f
        cmpl    $0xC0000094, (%eax)
        jne     2f
        movl    8(%esp), %esp
        movl    8(%esp), %ebp
        movl    $1, %eax
        jmp     bare_exit_no_unwind
2:      movl    $1, %eax
        ret

// The faulting call and the plain one, as the region's callers see them.
        FUNCTION BenchDivide
        movl    $100, %eax
        xorl    %ecx, %ecx
        cltd
        idivl   %ecx
        ret

        FUNCTION BenchReturn
        movl    $7, %eax
        ret
