// The x86_64 counterparts of slot_i386.S.

#include "tests/common/function_x86_64.inc"

        FUNCTION ReturnAfterSlotMischief
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        callq   *SlotMischief(%rip)
        addq    $40, %rsp
        movl    $51, %eax
        ret
        .seh_endproc

        FUNCTION ReturnAfterSlotMischiefWithGarbageFramePointer
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        callq   *SlotMischief(%rip)
        addq    $40, %rsp
        movabsq $0x0BADF00D0BADF00D, %rbp
        movl    $52, %eax
        ret
        .seh_endproc
