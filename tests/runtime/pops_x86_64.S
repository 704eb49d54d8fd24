// The x86_64 counterpart of pops_i386.S: RSP PopBytes above where a plain
// `ret` leaves it, or ReturnStackPointer when that is not null.

#include "tests/common/function_x86_64.inc"

        FUNCTION ReturnPoppingAfterSlotMischief
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        callq   *SlotMischief(%rip)
        addq    $40, %rsp
        movl    $53, %eax
        popq    %rcx
        addq    PopBytes(%rip), %rsp
        movq    ReturnStackPointer(%rip), %rdx
        testq   %rdx, %rdx
        jz      1f
        movq    %rdx, %rsp
1:      jmpq    *%rcx
        .seh_endproc
