// Functions that call SlotMischief (set by the test: something that
// changes the region's thread-local slot, as any code can) and return,
// with their frame pointer intact or garbage.

#include "tests/common/function_i386.inc"

        FUNCTION ReturnAfterSlotMischief
        call    *_SlotMischief
        movl    $51, %eax
        ret

        FUNCTION ReturnAfterSlotMischiefWithGarbageFramePointer
        call    *_SlotMischief
        movl    $0x0BADF00D, %ebp
        movl    $52, %eax
        ret
