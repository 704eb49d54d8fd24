// Foreign functions that leave the region's frame a start reading it must
// not believe: each calls GateMischief (set by the test: what the call does
// besides, such as taking PAGE_GUARD off the stack), then writes the
// frame's reading of the time-stamp counter from before the call, which
// lies just above the return address (FRAME_START_TICKS: ESP points there
// while fn runs), as a fresh reading plus GateStartAhead, and returns.

#include "tests/common/function_i386.inc"

        FUNCTION ReturnWithStartReadingAhead
        call    *_GateMischief
        rdtsc
        addl    _GateStartAhead, %eax
        adcl    _GateStartAhead+4, %edx
        movl    %eax, 4(%esp)
        movl    %edx, 8(%esp)
        movl    $61, %eax
        ret

// The same, and then it returns 8 bytes high, popping the reading it wrote:
// the frame has to look for itself.
        FUNCTION ReturnPoppingStartReading
        call    *_GateMischief
        rdtsc
        addl    _GateStartAhead, %eax
        adcl    _GateStartAhead+4, %edx
        movl    %eax, 4(%esp)
        movl    %edx, 8(%esp)
        movl    $62, %eax
        ret     $8
