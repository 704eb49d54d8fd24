// Functions that fault in one particular way each, as the processor does
// it: the instruction that faults is the one named. All are cdecl, take no
// arguments and never return normally.

#include "tests/common/function_i386.inc"

        .macro  FAULT name
        FUNCTION \name
        .endm

// 100 / 0 by the signed division instruction.
        FAULT   FaultIntDivide
        movl    $100, %eax
        xorl    %ecx, %ecx
        cltd
        idivl   %ecx
        ret

// -2147483648 / -1: the quotient does not fit, the same #DE as a zero
// divisor.
        FAULT   FaultIntDivideOverflow
        movl    $0x80000000, %eax
        movl    $-1, %ecx
        cltd
        idivl   %ecx
        ret

// INTO after a signed overflow.
        FAULT   FaultInto
        movl    $0x7FFFFFFF, %eax
        addl    $1, %eax
        into
        ret

// BOUND with an index above the upper bound.
        FAULT   FaultBound
        movl    $25, %eax
        boundl  %eax, bounds_10_20
        ret

// The x87 rows load a control word with one exception unmasked (all others
// masked, 64-bit precision), make that exception happen and let the next
// FWAIT deliver it.
        .macro  X87 name, cw
        FAULT   \name
        fninit
        fldcw   cw_\name
        .data
        .p2align 1
cw_\name:
        .short  \cw
        .text
        .endm

        X87     FaultFloatZeroDivide, 0x037B
        fld1
        fdivl   zero_double
        fwait
        ret

        X87     FaultFloatInvalid, 0x037E
        fldz
        fdivl   zero_double
        fwait
        ret

// Nine pushes onto the eight-register stack.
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

// The product fits the extended format; storing it as a double overflows.
        X87     FaultFloatOverflow, 0x0377
        fldl    big_double
        fmull   big_double
        fstpl   scratch_double
        fwait
        ret

        X87     FaultFloatUnderflow, 0x036F
        fldl    tiny_double
        fmull   tiny_double
        fstpl   scratch_double
        fwait
        ret

// 1/3 is not exact.
        X87     FaultFloatInexact, 0x035F
        fld1
        fdivl   three_double
        fwait
        ret

// Loading a denormal double.
        X87     FaultFloatDenormal, 0x037D
        fldl    denormal_double
        fwait
        ret

        FAULT   FaultPrivileged
        hlt
        ret

// Touches the stack a page at a time downwards until it runs out.
        FAULT   FaultStackOverflow
1:      subl    $4096, %esp
        movl    %eax, (%esp)
        jmp     1b

// The same in steps of 256 bytes, so that the overflow is raised near the
// top of the last guard page and leaves the dispatcher most of a page.
        FAULT   FaultStackOverflowInSmallSteps
1:      subl    $256, %esp
        movl    %eax, (%esp)
        jmp     1b

// Returns 7: the non-faulting call.
        FAULT   ReturnSeven
        movl    $7, %eax
        ret

// Functions that return normally but leave the processor other than the
// calling convention wants it: the direction flag set; EBP garbage; four
// bytes of arguments popped that were never passed (ESP 8 high with the
// return address); all eight x87 registers full; MMX state without EMMS.
        FAULT   ReturnWithDirectionSet
        std
        movl    $22, %eax
        ret

        FAULT   ReturnWithGarbageFramePointer
        movl    $0x0BADF00D, %ebp
        movl    $6, %eax
        ret

        FAULT   ReturnPoppingEightBytes
        movl    $8, %eax
        ret     $8

        FAULT   ReturnWithFullX87Stack
        .rept   8
        fld1
        .endr
        movl    $5, %eax
        ret

        FAULT   ReturnWithMmxState
        pxor    %mm0, %mm0
        movl    $9, %eax
        ret

// Trashes every register the caller may keep values in, pushes garbage,
// and then faults. Resuming must bring back the caller's registers and
// stack, not these.
        FAULT   FaultAfterTrashingRegisters
        movl    $0xDEAD0001, %ebx
        movl    $0xDEAD0002, %esi
        movl    $0xDEAD0003, %edi
        movl    $0xDEAD0004, %ebp
        pushl   $0xDEAD0005
        pushl   $0xDEAD0006
        subl    $64, %esp
        xorl    %ecx, %ecx
        movl    $1, %eax
        cltd
        idivl   %ecx
        ret

// Installs an SEH frame of its own, as a library with a termination
// handler does, and divides by zero under it. The frame's handler declines
// the exception and, when it is called to unwind, reads address 0x60: a
// second fault, raised while the region unwinds for the first.
        FAULT   DivideUnderFaultingUnwindFrame
        pushl   $FaultingUnwindHandler
        pushl   %fs:0
        movl    %esp, %fs:0
        movl    $100, %eax
        xorl    %ecx, %ecx
        cltd
        idivl   %ecx
        popl    %fs:0
        addl    $4, %esp
        ret

FaultingUnwindHandler:
        movl    4(%esp), %eax
        testl   $6, 4(%eax)             // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
        jz      1f
        movl    0x60, %eax
1:      movl    $1, %eax                // ExceptionContinueSearch
        ret

        .data
        .p2align 3
bounds_10_20:
        .long   10, 20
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
