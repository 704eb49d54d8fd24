// The protected region's frame on x86_64, written out by hand because its
// layout is what the handler and the resume path rely on.
//
//   int RegionEnter(RegionState* state /* RCX */, int (*fn)(void) /* RDX */)
//
// There is no handler chain on this processor: the dispatcher finds
// RegionHandler through this function's unwind data, and so does every
// unwinder that walks through it (the system's RtlUnwindEx, GCC's, a
// debugger's). The prologue saves every non-volatile register, general and
// XMM, and describes each save, so that any of them can unwind this frame.
//
// Frame, from RSP after the prologue (the establisher frame) up, with the
// names x86_64_frame.inc gives the offsets:
//   0..31 home space for fn (once fn returned: FRAME_LEFT_X87_* scratch
//   for its modes), 32 FRAME_STATE, 40 FRAME_PREVIOUS (the slot's previous
//   value), 48..207 FRAME_XMM (XMM6..XMM15), 208 FRAME_START_TICKS, 216
//   FRAME_COOKIE, 224 padding, 232 FRAME_BYTES: R15, R14, R13, R12, RSI,
//   RDI, RBX, RBP, then the return address.
//
// Its unwind data is the system's own (.seh_* directives, into .pdata and
// .xdata): on x86_64 the dispatcher, RtlUnwindEx and GCC's unwinder all
// read those tables, so one description serves them all. The i386 frame
// needs DWARF call-frame information instead, for the only unwinder there
// that reads tables.
//
// Once fn returns, RSP may be anything (a function that ends in `ret $8`
// returns 8 bytes high): the frame finds itself again through a
// thread-local slot that holds the establisher frame while fn runs, read
// from the thread's own block, and trusted when RSP agrees with it; else it
// looks for itself by its cookie (.Lfind_frame). The slot's previous value,
// a region further out on this thread, goes back on every way out.
//
// The time-stamp counter is read before and after fn; a call that took at
// least the stack guard's gate ends with the guard page's thorough check
// (stack_guard.h says why a shorter one needs none).
//
// Both ways out restore the caller's registers from the frame's slots,
// whatever the frames below left in the registers, and clear the direction
// flag: the normal return from fn, and RegionResume, where RtlUnwindEx
// lands with RSP at the establisher frame after the handler took an
// exception. The calling convention has the flag clear at every call and
// return, and the host's string code (memcpy, memset) relies on it; code
// that returned or faulted between its `std` and `cld` leaves it set, and
// the frame does not count on the dispatcher or the unwind to have cleared
// it on the way back. Both put back the floating-point modes the frame found at
// entry and keeps in state (MXCSR, the x87 control and status words, with
// the x87 flags raised inside cleared) and leave the x87 register stack
// empty. On the normal return that costs a few loads and compares when fn
// changed no x87 mode and raised no flag.

#include "runtime/x86_64_frame.inc"

// Jumps to .Lframe_found when RDX is a region's frame that lies in [RCX,
// the stack's upper end); reads nothing outside that range. Uses RAX.
        .macro  TRY_FRAME
        testq   $15, %rdx
        jnz     91f
        cmpq    %rcx, %rdx
        jb      91f
        movq    %gs:TEB_STACK_BASE, %rax
        subq    $(FRAME_BYTES + 72), %rax
        jb      91f
        cmpq    %rax, %rdx
        ja      91f
        leaq    RegionHandler(%rip), %rax
        xorq    %rdx, %rax
        cmpq    %rax, FRAME_COOKIE(%rdx)
        je      .Lframe_found
91:
        .endm

        .text
        .p2align 4
        .globl  RegionEnter
        .def    RegionEnter; .scl 2; .type 32; .endef
        .seh_proc RegionEnter
RegionEnter:
        SAVE_NONVOLATILE FRAME_BYTES, FRAME_XMM
        // The handler reads the state from its slot, the lowest this frame
        // writes: the store that may touch the guard page first belongs to
        // the prologue, so that an overflow raised by it reaches the frames
        // outside (the dispatcher calls no handler of a frame still in its
        // prologue), never a handler with an empty slot.
        movq    %rcx, FRAME_STATE(%rsp)
        .seh_endprologue
        .seh_handler RegionHandler, @except, @unwind
        movq    RegionSlotOffset(%rip), %r8
        movq    %gs:(%r8), %r9
        movq    %r9, FRAME_PREVIOUS(%rsp)
        movq    %rsp, %gs:(%r8)
        leaq    RegionHandler(%rip), %r9
        xorq    %rsp, %r9
        movq    %r9, FRAME_COOKIE(%rsp)
        stmxcsr REGION_STATE_MXCSR(%rcx)
        fnstcw  REGION_STATE_X87_CONTROL(%rcx)
        fnstsw  REGION_STATE_X87_STATUS(%rcx)
        movq    %gs:TEB_STACK_BASE, %rax
        movq    %rax, REGION_STATE_STACK_BASE(%rcx)
        movq    %gs:TEB_STACK_LIMIT, %rax
        movq    %rax, REGION_STATE_STACK_LIMIT(%rcx)
        movq    %gs:TEB_DEALLOCATION_STACK, %rax
        movq    %rax, REGION_STATE_DEALLOCATION_STACK(%rcx)
        movq    %rdx, %r10
        rdtsc
        shlq    $32, %rdx
        orq     %rdx, %rax
        movq    %rax, FRAME_START_TICKS(%rsp)
        callq   *%r10
        .globl  RegionExitBegin
RegionExitBegin:
        // EAX is fn's result, kept in R12D from here; the non-volatile
        // registers come back from the frame at the end, the rest is free.
        movl    %eax, %r12d
        movq    RegionSlotOffset(%rip), %rcx
        movq    %gs:(%rcx), %rdx
        cmpq    %rdx, %rsp
        jne     .Lfind_frame
        cld
        xorl    %ebx, %ebx
.Lmodes:
        movq    FRAME_STATE(%rsp), %rdx
        ldmxcsr REGION_STATE_MXCSR(%rdx)
        fnstcw  FRAME_LEFT_X87_CONTROL(%rsp)
        fnstsw  FRAME_LEFT_X87_STATUS(%rsp)
        movzwl  FRAME_LEFT_X87_CONTROL(%rsp), %ecx
        cmpw    REGION_STATE_X87_CONTROL(%rdx), %cx
        jne     .Lx87_back
        movzwl  REGION_STATE_X87_STATUS(%rdx), %ecx
        notl    %ecx
        andw    FRAME_LEFT_X87_STATUS(%rsp), %cx
        testb   $FP_EXCEPTION_FLAGS, %cl
        jnz     .Lx87_back
        emms
        // EBX becomes 1 when the call took at least the gate's ticks (or
        // the counter ran backwards); the frame's search set it already.
.Lgate:
        testl   %ebx, %ebx
        jnz     .Lexit
        rdtsc
        shlq    $32, %rdx
        orq     %rdx, %rax
        subq    FRAME_START_TICKS(%rsp), %rax
        movl    StackGuardGateTicks(%rip), %ecx
        cmpq    %rcx, %rax
        jae     .Llong_call
.Lexit:
        // The thread block's stack bounds noted at entry, back where fn
        // changed them (thread_block::PutBackStackBounds has the rule: only
        // a StackLimit lowered inside the reservation stands), before the
        // guard page's check, which reads them.
        movq    FRAME_STATE(%rsp), %rdx
        movq    REGION_STATE_STACK_BASE(%rdx), %rcx
        cmpq    %rcx, %gs:TEB_STACK_BASE
        je      1f
        movq    %rcx, %gs:TEB_STACK_BASE
1:      movq    REGION_STATE_DEALLOCATION_STACK(%rdx), %rcx
        cmpq    %rcx, %gs:TEB_DEALLOCATION_STACK
        je      2f
        movq    %rcx, %gs:TEB_DEALLOCATION_STACK
2:      movq    %gs:TEB_STACK_LIMIT, %rcx
        cmpq    REGION_STATE_STACK_LIMIT(%rdx), %rcx
        ja      3f
        cmpq    REGION_STATE_DEALLOCATION_STACK(%rdx), %rcx
        jae     4f
3:      movq    REGION_STATE_STACK_LIMIT(%rdx), %rcx
        movq    %rcx, %gs:TEB_STACK_LIMIT
4:      movq    RegionSlotOffset(%rip), %rcx
        movq    FRAME_PREVIOUS(%rsp), %rdx
        movq    %rdx, %gs:(%rcx)
        testl   %ebx, %ebx
        jnz     .Lcheck_guard
.Lrestore:
        movl    %r12d, %eax
        RESTORE_NONVOLATILE FRAME_BYTES, FRAME_XMM
        retq

.Llong_call:
        movl    $1, %ebx
        jmp     .Lexit
        // A call long enough to have entered the kernel may have changed
        // the stack's guard page: the thorough check.
.Lcheck_guard:
        movq    FRAME_STATE(%rsp), %rcx
        callq   RegionCheckAfterLongCall
        jmp     .Lrestore

        // fn changed the x87 control word or raised flags. Flags first:
        // FLDCW waits, and traps on a pending unmasked one; so does EMMS.
.Lx87_back:
        fnclex
        fldcw   REGION_STATE_X87_CONTROL(%rdx)
        emms
        jmp     .Lgate

        // The slot does not point where RSP says the frame is: fn popped
        // more than it was given, or the slot was changed under us (any
        // code can TlsSetValue or TlsFree it). The frame is the first
        // region frame found, in turn, at the slot, and at RSP and up to
        // 512 bytes below it (the frame was at RSP before fn popped any;
        // frames further down are dead regions' that fn ran, an outer
        // region's lies above). A candidate is read only inside the
        // thread's committed stack, above the region's own guard page, and
        // is a region's when its cookie is its address XOR the handler's.
        // The guard page is then checked whatever the call took.
.Lfind_frame:
        movq    %gs:TEB_STACK_LIMIT, %rcx
        cmpl    $STACK_GUARANTEE, %gs:TEB_GUARANTEED_STACK_BYTES
        jb      1f
        movq    %gs:TEB_DEALLOCATION_STACK, %r8
        addq    $(STACK_GUARANTEE + PAGE_BYTES), %r8
        jc      1f
        cmpq    %r8, %rcx
        jae     1f
        movq    %r8, %rcx
1:      // RCX: the lowest address read.
        TRY_FRAME
        movq    %rsp, %r9
        movl    $65, %ebx
2:      movq    %r9, %rdx
        TRY_FRAME
        subq    $8, %r9
        decl    %ebx
        jnz     2b
        // No source left: the frame cannot be found, and nothing of the
        // caller's can be trusted. The stack is the thread's own; from its
        // top, the message's code overwrites frames that never run again.
        // It gets the stack pointer fn returned with, to tell what moved.
        movq    %rsp, %rcx
        movq    %gs:TEB_STACK_BASE, %rsp
        andq    $-16, %rsp
        subq    $32, %rsp
        callq   RegionFrameLost
.Lframe_found:
        movq    %rdx, %rsp
        cld
        movl    $1, %ebx
        jmp     .Lmodes

// Where RtlUnwindEx resumes once the handler took an exception: RSP is the
// establisher frame again, every frame below it is gone. The foreign code's
// floating-point modes go with its frames: MXCSR and the x87 control word
// come back as they were at entry, and the x87 register stack and its
// pending flags are cleared, the flags before the control word is loaded.
// With the entry's word in force, the stack's top at register 0 and no
// flag up (the usual fault, which never touched the x87 unit), emptying the
// registers leaves what FNINIT and FLDCW would, at a fraction of the cost.
// The result is 0, and the caller checks the guard page itself.
        .p2align 4
        .globl  RegionResume
RegionResume:
        cld
        xorl    %ebx, %ebx
        xorl    %r12d, %r12d
        movq    FRAME_STATE(%rsp), %rdx
        ldmxcsr REGION_STATE_MXCSR(%rdx)
        fnstcw  FRAME_LEFT_X87_CONTROL(%rsp)
        fnstsw  %ax
        testw   $X87_STATE_TO_RESET, %ax
        jnz     .Lx87_reset
        movzwl  FRAME_LEFT_X87_CONTROL(%rsp), %ecx
        cmpw    REGION_STATE_X87_CONTROL(%rdx), %cx
        jne     .Lx87_reset
        emms
        jmp     .Lexit
.Lx87_reset:
        fninit
        fldcw   REGION_STATE_X87_CONTROL(%rdx)
        jmp     .Lexit
        .seh_endproc
// The end of the frame's own way out: an exception raised between
// RegionExitBegin and here is the region's own, never foreign code's.
        .globl  RegionCodeEnd
RegionCodeEnd:
