// The x86_64 counterparts of gate_i386.S. The frame's start reading lies
// FRAME_START_TICKS above the establisher frame, which is the stack pointer
// fn's call started from: here, above this function's own 40 bytes and its
// return address.

#include "runtime/x86_64_frame.inc"
#include "tests/common/function_x86_64.inc"

#define START_READING (40 + 8 + FRAME_START_TICKS)

        FUNCTION ReturnWithStartReadingAhead
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        callq   *GateMischief(%rip)
        rdtsc
        shlq    $32, %rdx
        orq     %rdx, %rax
        addq    GateStartAhead(%rip), %rax
        movq    %rax, START_READING(%rsp)
        addq    $40, %rsp
        movl    $61, %eax
        ret
        .seh_endproc

// The same, and then it returns 8 bytes high: the frame has to look for
// itself.
        FUNCTION ReturnPoppingStartReading
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        callq   *GateMischief(%rip)
        rdtsc
        shlq    $32, %rdx
        orq     %rdx, %rax
        addq    GateStartAhead(%rip), %rax
        movq    %rax, START_READING(%rsp)
        addq    $40, %rsp
        movl    $62, %eax
        ret     $8
        .seh_endproc
