// The protected region's frame on x86-64, written out by hand because its
// layout is what the handler and the resume path rely on.
//
//   int FaultGuardEnter(GuardState* state /* RCX */, int (*fn)(void) /* RDX */)
//
// There is no handler chain on this processor: the dispatcher finds
// FaultGuardHandler through this function's unwind data, and so does every
// unwinder that walks through it (the system's RtlUnwindEx, GCC's, a
// debugger's). The prologue saves every non-volatile register, general and
// XMM, and describes each save, so that any of them can unwind this frame.
//
// Frame, from RSP after the prologue (the establisher frame) up, with the
// names x64_frame.inc gives the offsets:
//   0..31 home space for fn (once fn returned: FRAME_LEFT_X87_* scratch
//   for its modes), 32 FRAME_STATE, 40 FRAME_PREVIOUS (the slot's previous
//   value), 48..207 FRAME_XMM (XMM6..XMM15), 208 padding, 216 FRAME_BYTES:
//   R15, R14, R13, R12, RSI, RDI, RBX, RBP, then the return address.
//
// Its unwind data is the system's own (.seh_* directives, into .pdata and
// .xdata): on x86-64 the dispatcher, RtlUnwindEx and GCC's unwinder all
// read those tables, so one description serves them all. The i386 frame
// needs DWARF call-frame information instead, for the only unwinder there
// that reads tables.
//
// Once fn returns, RSP may be anything (a function that ends in `ret $8`
// returns 8 bytes high): the frame finds itself again through a
// thread-local slot that holds the establisher frame while fn runs, read
// from the thread's own block; the slot's previous value, a region further
// out on this thread, goes back on every way out.
//
// Both ways out restore the caller's registers from the frame's slots,
// whatever the frames below left in the registers, and clear the direction
// flag: the normal return from fn, and FaultGuardResume, where RtlUnwindEx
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

#include "runtime/x64_frame.inc"

        .text
        .p2align 4
        .globl  FaultGuardEnter
        .def    FaultGuardEnter; .scl 2; .type 32; .endef
        .seh_proc FaultGuardEnter
FaultGuardEnter:
        SAVE_NONVOLATILE FRAME_BYTES, FRAME_XMM
        // The handler reads the state from its slot, the lowest this frame
        // writes: the store that may touch the guard page first belongs to
        // the prologue, so that an overflow raised by it reaches the frames
        // outside (the dispatcher calls no handler of a frame still in its
        // prologue), never a handler with an empty slot.
        movq    %rcx, FRAME_STATE(%rsp)
        .seh_endprologue
        .seh_handler FaultGuardHandler, @except, @unwind
        movq    FaultGuardSlotOffset(%rip), %r8
        movq    %gs:(%r8), %r9
        movq    %r9, FRAME_PREVIOUS(%rsp)
        movq    %rsp, %gs:(%r8)
        stmxcsr GUARD_STATE_MXCSR(%rcx)
        fnstcw  GUARD_STATE_X87_CONTROL(%rcx)
        fnstsw  GUARD_STATE_X87_STATUS(%rcx)
        callq   *%rdx
        .globl  FaultGuardExitBegin
FaultGuardExitBegin:
        // EAX is fn's result; RCX and RDX are free, the rest is fn's.
        movq    FaultGuardSlotOffset(%rip), %rcx
        movq    %gs:(%rcx), %rsp
        cld
        movq    FRAME_STATE(%rsp), %rdx
        ldmxcsr GUARD_STATE_MXCSR(%rdx)
        fnstcw  FRAME_LEFT_X87_CONTROL(%rsp)
        fnstsw  FRAME_LEFT_X87_STATUS(%rsp)
        movzwl  FRAME_LEFT_X87_CONTROL(%rsp), %ecx
        cmpw    GUARD_STATE_X87_CONTROL(%rdx), %cx
        jne     .Lx87_back
        movzwl  GUARD_STATE_X87_STATUS(%rdx), %ecx
        notl    %ecx
        andw    FRAME_LEFT_X87_STATUS(%rsp), %cx
        testb   $0x3F, %cl
        jnz     .Lx87_back
        emms
.Lexit:
        movq    FaultGuardSlotOffset(%rip), %rcx
        movq    FRAME_PREVIOUS(%rsp), %rdx
        movq    %rdx, %gs:(%rcx)
        RESTORE_NONVOLATILE FRAME_BYTES, FRAME_XMM
        retq

        // fn changed the x87 control word or raised flags. Flags first:
        // FLDCW waits, and traps on a pending unmasked one; so does EMMS.
.Lx87_back:
        fnclex
        fldcw   GUARD_STATE_X87_CONTROL(%rdx)
        emms
        jmp     .Lexit

// Where RtlUnwindEx resumes once the handler took an exception: RSP is the
// establisher frame again, every frame below it is gone. The foreign code's
// floating-point modes go with its frames: MXCSR and the x87 control word
// come back as they were at entry, and the x87 register stack and its
// pending flags are cleared, the flags before the control word is loaded.
// With the entry's word in force, the stack's top at register 0 and no
// flag up (the usual fault, which never touched the x87 unit), emptying the
// registers leaves what FNINIT and FLDCW would, at a fraction of the cost.
        .p2align 4
        .globl  FaultGuardResume
FaultGuardResume:
        cld
        movq    FRAME_STATE(%rsp), %rdx
        ldmxcsr GUARD_STATE_MXCSR(%rdx)
        fnstcw  FRAME_LEFT_X87_CONTROL(%rsp)
        fnstsw  %ax
        testw   $X87_STATE_TO_RESET, %ax
        jnz     .Lx87_reset
        movzwl  FRAME_LEFT_X87_CONTROL(%rsp), %ecx
        cmpw    GUARD_STATE_X87_CONTROL(%rdx), %cx
        jne     .Lx87_reset
        emms
        xorl    %eax, %eax
        jmp     .Lexit
.Lx87_reset:
        fninit
        fldcw   GUARD_STATE_X87_CONTROL(%rdx)
        xorl    %eax, %eax
        jmp     .Lexit
        .seh_endproc
// The end of the frame's own way out: an exception raised between
// FaultGuardExitBegin and here is the region's own, never foreign code's.
        .globl  FaultGuardCodeEnd
FaultGuardCodeEnd:
