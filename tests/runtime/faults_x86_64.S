// The x86_64 counterparts of faults_i386.S: the same functions, faulting by the
// same instructions where this processor has them. INTO and BOUND do not
// exist in 64-bit mode; the fault table's rows for them are i386 rows.
// Every function has unwind data, as x86_64 code must for the dispatcher
// to step from the fault to the caller's frame.

#include "tests/common/function_x86_64.inc"

        .macro  FAULT name
        FUNCTION \name
        .seh_endprologue
        .endm

        .macro  END
        .seh_endproc
        .endm

        FAULT   FaultIntDivide
        movl    $100, %eax
        xorl    %ecx, %ecx
        cltd
        idivl   %ecx
        ret
        END

        FAULT   FaultIntDivideOverflow
        movl    $0x80000000, %eax
        movl    $-1, %ecx
        cltd
        idivl   %ecx
        ret
        END

        .macro  X87 name, cw
        FAULT   \name
        fninit
        fldcw   cw_\name(%rip)
        .data
        .p2align 1
cw_\name:
        .short  \cw
        .text
        .endm

        X87     FaultFloatZeroDivide, 0x037B
        fld1
        fdivl   zero_double(%rip)
        fwait
        ret
        END

        X87     FaultFloatInvalid, 0x037E
        fldz
        fdivl   zero_double(%rip)
        fwait
        ret
        END

        X87     FaultFloatStackCheck, 0x037E
        fld1
        fld1
        fld1
        fld1
        fld1
        fld1
        fld1
        fld1
        fld1
        fwait
        ret
        END

        X87     FaultFloatOverflow, 0x0377
        fldl    big_double(%rip)
        fmull   big_double(%rip)
        fstpl   scratch_double(%rip)
        fwait
        ret
        END

        X87     FaultFloatUnderflow, 0x036F
        fldl    tiny_double(%rip)
        fmull   tiny_double(%rip)
        fstpl   scratch_double(%rip)
        fwait
        ret
        END

        X87     FaultFloatInexact, 0x035F
        fld1
        fdivl   three_double(%rip)
        fwait
        ret
        END

        X87     FaultFloatDenormal, 0x037D
        fldl    denormal_double(%rip)
        fwait
        ret
        END

        FAULT   FaultPrivileged
        hlt
        ret
        END

// Touches the stack a page at a time below RSP until it runs out, as the
// stack probe of a huge allocation does: RSP stays where it is, so the
// dispatcher has the stack above the probe to work on. (Moving RSP down to
// the last page leaves 64-bit Wine too little room to set up the exception:
// it ends the process.)
        FAULT   FaultStackOverflow
        movq    %rsp, %rax
1:      subq    $4096, %rax
        movq    %rax, (%rax)
        jmp     1b
        END

// The same in steps of 256 bytes, so that the overflow is raised near the
// top of the last guard page.
        FAULT   FaultStackOverflowInSmallSteps
        movq    %rsp, %rax
1:      subq    $256, %rax
        movq    %rax, (%rax)
        jmp     1b
        END

        FAULT   ReturnSeven
        movl    $7, %eax
        ret
        END

// Functions that return normally but leave the processor other than the
// calling convention wants it: the direction flag set; RBP garbage; eight
// bytes popped beyond the return address (RSP 8 high); all eight x87
// registers full; MMX state without EMMS.
        FAULT   ReturnWithDirectionSet
        std
        movl    $22, %eax
        ret
        END

        FAULT   ReturnWithGarbageFramePointer
        movabsq $0x0BADF00D0BADF00D, %rbp
        movl    $6, %eax
        ret
        END

        FAULT   ReturnPoppingEightBytes
        movl    $8, %eax
        ret     $8
        END

        FAULT   ReturnWithFullX87Stack
        .rept   8
        fld1
        .endr
        movl    $5, %eax
        ret
        END

        FAULT   ReturnWithMmxState
        pxor    %mm0, %mm0
        movl    $9, %eax
        ret
        END

// Trashes every non-volatile register, general and XMM, without saving
// any of them (so no unwinder can bring them back from this frame), grows
// the stack by an amount its unwind data describes, and faults. Resuming
// must give the caller back its own registers and stack.
        FUNCTION FaultAfterTrashingRegisters
        subq    $88, %rsp
        .seh_stackalloc 88
        .seh_endprologue
        movabsq $0xDEAD0000DEAD0001, %rbx
        movabsq $0xDEAD0000DEAD0002, %rsi
        movabsq $0xDEAD0000DEAD0003, %rdi
        movabsq $0xDEAD0000DEAD0004, %rbp
        movabsq $0xDEAD0000DEAD0005, %r12
        movabsq $0xDEAD0000DEAD0006, %r13
        movabsq $0xDEAD0000DEAD0007, %r14
        movabsq $0xDEAD0000DEAD0008, %r15
        movq    %rbx, %xmm6
        movq    %rsi, %xmm7
        movq    %rdi, %xmm8
        movq    %rbp, %xmm9
        movq    %r12, %xmm10
        movq    %r13, %xmm11
        movq    %r14, %xmm12
        movq    %r15, %xmm13
        movq    %rbx, %xmm14
        movq    %rsi, %xmm15
        movq    %rbx, (%rsp)
        movq    %rsi, 8(%rsp)
        xorl    %ecx, %ecx
        movl    $1, %eax
        cltd
        idivl   %ecx
        addq    $88, %rsp
        ret
        .seh_endproc

// A frame with a handler of its own for dispatch and unwind, as a library
// with a termination handler has, dividing by zero under it. The handler
// declines the exception and, the first time it is called to unwind, reads
// address 0x60: a second fault, raised while the region unwinds for the
// first. Only the first time: the unwind that takes the second fault
// unwinds this frame again, and a termination handler runs its block once.
        FUNCTION DivideUnderFaultingUnwindFrame
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        .seh_handler FaultingUnwindHandler, @except, @unwind
        movb    $1, unwind_fault_armed(%rip)
        movl    $100, %eax
        xorl    %ecx, %ecx
        cltd
        idivl   %ecx
        nop
        addq    $40, %rsp
        ret
        .seh_endproc

// RCX is the exception record; its flags are at offset 4.
        .p2align 4
        .seh_proc FaultingUnwindHandler
FaultingUnwindHandler:
        .seh_endprologue
        testl   $6, 4(%rcx)             // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
        jz      1f
        cmpb    $0, unwind_fault_armed(%rip)
        je      1f
        movb    $0, unwind_fault_armed(%rip)
        movl    0x60, %eax
1:      movl    $1, %eax                // ExceptionContinueSearch
        ret
        .seh_endproc

        .data
        .p2align 3
zero_double:
        .double 0.0
three_double:
        .double 3.0
big_double:
        .double 1.0e308
tiny_double:
        .double 1.0e-300
denormal_double:
        .long   1, 0
scratch_double:
        .double 0.0
unwind_fault_armed:
        .byte   0
