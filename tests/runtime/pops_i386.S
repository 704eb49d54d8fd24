// int __cdecl ReturnPoppingAfterSlotMischief(void)
//
// Calls SlotMischief (set by the program: a change to the region's
// thread-local slot, to the handler chain, or nothing), then returns 53
// with ESP PopBytes above where a plain `ret` leaves it, as `ret $N` leaves
// it; unlike `ret $N`, the count comes from a variable, so that one
// function serves every count. When ReturnStackPointer is not null, ESP
// becomes that instead.

#include "tests/common/function_i386.inc"

        FUNCTION ReturnPoppingAfterSlotMischief
        call    *_SlotMischief
        movl    $53, %eax
        popl    %ecx
        addl    _PopBytes, %esp
        movl    _ReturnStackPointer, %edx
        testl   %edx, %edx
        jz      1f
        movl    %edx, %esp
1:      jmp     *%ecx
