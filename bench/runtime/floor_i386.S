// The normal path's floor: the least a hand-written frame does when nothing
// faults and still keeps every promise the region makes on that path.
//
//   int __cdecl FloorCall(int (__cdecl* fn)(void))
//   int __cdecl FloorCallNoQuery(int (__cdecl* fn)(void))
//
// Before the call: the thread's stack guarantee and the process's count of
// threads without a guard page checked; a record on the FS:[0] chain; the
// frame in the region's thread-local slot (RegionSlotOffset, the
// run-time's own); MXCSR and the x87 control and status words saved. After
// it: the frame found again through
// the slot, checked against ESP, the direction flag cleared, MXCSR loaded back, the x87 control
// word compared (and loaded, flags cleared, when fn changed it or raised
// flags), the x87 stack emptied, the record and the slot put back, the
// disarmed count checked again. FloorCall also reads the time-stamp counter
// before and after the call and, when the call took as long as the
// run-time's gate (stack_guard.h), asks the system about the thread's guard
// page (one VirtualQuery), as the region's check after a normal return
// does; FloorCallNoQuery makes no check of the guard page at all. The
// handler declines everything: the floor is measured only where nothing
// faults.
//
// Frame: +8 fn, +4 return, 0 EBP, -4 EBX, -8 ESI, -12 EDI, -16 previous
// slot, -20 EBP, -24 handler, -28 next, -32 MXCSR, -36 x87 control,
// -34 x87 status, -40..-37 scratch, -68..-41 the query's answer, its
// lowest 8 bytes the counter before the call.

#include "runtime/i386_frame.inc"
#include "tests/common/function_i386.inc"

        .macro  FLOOR name, query
        FUNCTION \name
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        cmpl    $STACK_GUARANTEE, %fs:TEB_GUARANTEED_STACK_BYTES
        jb      9f
        cmpl    $0, _StackGuardDisarmedThreads
        jne     9f
1:      movl    _RegionSlotOffset, %ecx
        pushl   %fs:(%ecx)
        pushl   %ebp
        pushl   $_FloorHandler
        pushl   %fs:0
        movl    %esp, %fs:0
        movl    %ebp, %fs:(%ecx)
        subl    $40, %esp
        stmxcsr -32(%ebp)
        fnstcw  -36(%ebp)
        fnstsw  -34(%ebp)
        .if     \query
        rdtsc
        movl    %eax, -68(%ebp)
        movl    %edx, -64(%ebp)
        .endif
        call    *8(%ebp)
        movl    _RegionSlotOffset, %ecx
        movl    %fs:(%ecx), %ebp
        leal    -68(%ebp), %edx
        cmpl    %edx, %esp
        jne     3f
2:      leal    -68(%ebp), %esp
        cld
        ldmxcsr -32(%ebp)
        fnstcw  -40(%ebp)
        fnstsw  -38(%ebp)
        movzwl  -40(%ebp), %ecx
        cmpw    -36(%ebp), %cx
        jne     6f
        movzwl  -34(%ebp), %ecx
        notl    %ecx
        andw    -38(%ebp), %cx
        testb   $FP_EXCEPTION_FLAGS, %cl
        jnz     6f
        emms
4:      movl    -28(%ebp), %ecx
        movl    %ecx, %fs:0
        movl    _RegionSlotOffset, %ecx
        movl    -16(%ebp), %edx
        movl    %edx, %fs:(%ecx)
        cmpl    $0, _StackGuardDisarmedThreads
        jne     5f
5:
        .if     \query
        movl    %eax, %ebx
        rdtsc
        subl    -68(%ebp), %eax
        sbbl    -64(%ebp), %edx
        jnz     7f
        cmpl    _StackGuardGateTicks, %eax
        jb      8f
7:      leal    -68(%ebp), %edx
        pushl   $28
        pushl   %edx
        movl    %fs:TEB_STACK_LIMIT, %edx
        subl    $PAGE_BYTES, %edx
        pushl   %edx
        call    _VirtualQuery@12
8:      movl    %ebx, %eax
        .endif
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        // fn changed the x87 control word or raised flags.
6:      fnclex
        fldcw   -36(%ebp)
        emms
        jmp     4b
        // No guarantee yet or a thread without a guard page: the region's
        // slow entry would run here; the floor goes on.
9:      jmp     1b
        // The slot and ESP disagree: the region would look for its frame
        // here; the floor trusts the slot.
3:      jmp     2b
        .endm

        FLOOR   FloorCall, 1
        FLOOR   FloorCallNoQuery, 0

        .p2align 4
_FloorHandler:
        movl    $1, %eax                // ExceptionContinueSearch
        ret
