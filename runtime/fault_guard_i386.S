// The protected region's frame, written out by hand because its layout is
// what the handler and the resume path rely on: the registration record
// sits at a fixed place in the frame, and resuming restores exactly the
// registers this function saved on entry.
//
//   int __cdecl FaultGuardEnter(GuardState* state, int (__cdecl* fn)(void))
//
// Returns fn's result, or, when the handler took an exception, whatever
// EAX held; the caller looks at state. EBX, ESI, EDI, EBP and ESP are the
// caller's again on both paths, and the direction flag is clear.
//
// Once fn returns, nothing it left in a register or on the stack is trusted:
// EBP and ESP may be anything (a function that returns with EBP clobbered,
// or pops arguments it was never given). The frame finds itself again
// through a thread-local slot that holds its EBP while fn runs, read from
// the thread's own block; the slot's previous value, a region further out
// on this thread, goes back on every way out.
//
// MXCSR and the x87 control and status words at entry go into state. When
// fn returns, MXCSR is loaded back as it was, flags included; the x87
// control word too, with the exception flags cleared, when it differs or
// new flags are up; and the x87 register stack is emptied (fn may leave
// values on it, or MMX state). Only a changed x87 mode or a new flag costs
// more than a few loads and compares. After a taken
// exception the handler has re-initialised the x87 unit and loaded 0x1332
// already, and only MXCSR comes back.
//
// Frame, from EBP down, with the names i386_frame.inc gives the offsets:
//   +12 fn (FRAME_FN_ARG), +8 state (FRAME_STATE_ARG), +4 return address,
//   0 caller's EBP, -4 EBX, -8 ESI, -12 EDI (FRAME_SAVED_EDI),
//   -16 the slot's previous value (FRAME_PREVIOUS), -20 this frame's EBP
//   (for resuming), -24 state, -28 handler, -32 next (FRAME_RECORD)
// The last five form the registration record that FS:[0] points to while
// fn runs; the handler receives its address as the establisher frame. Once
// fn has returned, -40..-33 (FRAME_SCRATCH) hold the modes it left, for the
// comparison.
//
// Two unwinders walk this frame, and neither reads the other's data. The
// system's walks the FS:[0] chain of registration records and needs no
// table. A C++ exception thrown inside fn is unwound by GCC's, which on
// i386 reads only DWARF call-frame information (the .cfi_* directives
// below, with a personality and a call-site table) and knows nothing of
// FS:[0]; the landing pad unlinks the record, gives a stack that lost its
// guard page deeper down a chance to get it back, and lets the exception
// go on. The x86-64 frame has one set of tables (.seh_*) that every
// unwinder there reads.
//
// Every way out clears the direction flag with `cld`: the calling
// convention has it clear at every call and return, and the host's string
// code (memcpy, memset) relies on it; code that returned or faulted between
// its `std` and `cld` leaves it set, and the frame does not count on the
// dispatcher or the unwind to have cleared it on the way back.

#include "runtime/i386_frame.inc"

        .text
        .p2align 4
        .globl  _FaultGuardEnter
        .def    _FaultGuardEnter; .scl 2; .type 32; .endef
_FaultGuardEnter:
.Lfunc_begin:
        .cfi_startproc
        .cfi_personality 0x9b, .Lpersonality
        .cfi_lsda 0x1b, .Llsda
        pushl   %ebp
        .cfi_def_cfa_offset 8
        .cfi_offset %ebp, -8
        movl    %esp, %ebp
        .cfi_def_cfa_register %ebp
        pushl   %ebx
        .cfi_offset %ebx, -12
        pushl   %esi
        .cfi_offset %esi, -16
        pushl   %edi
        .cfi_offset %edi, -20
        movl    _FaultGuardSlotOffset, %ecx
        pushl   %fs:(%ecx)
        pushl   %ebp
        pushl   FRAME_STATE_ARG(%ebp)
        pushl   $_FaultGuardHandler
        pushl   %fs:0
        movl    %esp, %fs:0
        movl    %ebp, %fs:(%ecx)
        movl    FRAME_STATE_ARG(%ebp), %edx
        stmxcsr GUARD_STATE_MXCSR(%edx)
        fnstcw  GUARD_STATE_X87_CONTROL(%edx)
        fnstsw  GUARD_STATE_X87_STATUS(%edx)
.Lcall_begin:
        call    *FRAME_FN_ARG(%ebp)
.Lcall_end:
        .globl  _FaultGuardExitBegin
_FaultGuardExitBegin:
        // EAX is fn's result; ECX and EDX are free, the rest is fn's.
        movl    _FaultGuardSlotOffset, %ecx
        movl    %fs:(%ecx), %ebp
        leal    FRAME_SCRATCH(%ebp), %esp
        cld
        movl    FRAME_STATE_ARG(%ebp), %edx
        ldmxcsr GUARD_STATE_MXCSR(%edx)
        fnstcw  FRAME_LEFT_X87_CONTROL(%ebp)
        fnstsw  FRAME_LEFT_X87_STATUS(%ebp)
        movzwl  FRAME_LEFT_X87_CONTROL(%ebp), %ecx
        cmpw    GUARD_STATE_X87_CONTROL(%edx), %cx
        jne     .Lx87_back
        movzwl  GUARD_STATE_X87_STATUS(%edx), %ecx
        notl    %ecx
        andw    FRAME_LEFT_X87_STATUS(%ebp), %cx
        testb   $0x3F, %cl
        jnz     .Lx87_back
        emms
.Lunlink:
        movl    FRAME_RECORD(%ebp), %ecx
        movl    %ecx, %fs:0
        movl    _FaultGuardSlotOffset, %ecx
        movl    FRAME_PREVIOUS(%ebp), %edx
        movl    %edx, %fs:(%ecx)
        leal    FRAME_SAVED_EDI(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        .cfi_remember_state
        .cfi_restore %edi
        .cfi_restore %esi
        .cfi_restore %ebx
        .cfi_restore %ebp
        .cfi_def_cfa %esp, 4
        ret
        .cfi_restore_state
        // A resumed fault arrives here, with EBP this frame's and ESP below
        // the modes' scratch. The abandoned frames' SSE modes and flags go
        // with them.
.Lresume:
        movl    FRAME_STATE_ARG(%ebp), %edx
        ldmxcsr GUARD_STATE_MXCSR(%edx)
        jmp     .Lunlink
        // fn changed the x87 control word or raised flags. Flags first:
        // FLDCW waits, and traps on a pending unmasked one; so does EMMS.
.Lx87_back:
        fnclex
        fldcw   GUARD_STATE_X87_CONTROL(%edx)
        emms
        jmp     .Lunlink
.Llanding:
        movl    FRAME_RECORD(%ebp), %ecx
        movl    %ecx, %fs:0
        movl    _FaultGuardSlotOffset, %ecx
        movl    FRAME_PREVIOUS(%ebp), %edx
        movl    %edx, %fs:(%ecx)
        leal    FRAME_SCRATCH(%ebp), %esp
        cld
        movl    %eax, FRAME_UNWIND_OBJECT(%ebp)
.Lresume_call_begin:
        call    _FaultGuardRearmOnThrow
        movl    FRAME_UNWIND_OBJECT(%ebp), %eax
        movl    %eax, (%esp)
        call    __Unwind_Resume
.Lresume_call_end:
        .cfi_endproc

// void __cdecl FaultGuardResume(void* record)  -- never returns
// Called by the handler once the chain is unwound down to `record`: takes
// the frame back and continues at the common exit, abandoning everything
// below it.
        .p2align 4
        .globl  _FaultGuardResume
        .def    _FaultGuardResume; .scl 2; .type 32; .endef
_FaultGuardResume:
        movl    4(%esp), %eax
        movl    RECORD_FRAME_POINTER(%eax), %ebp
        leal    FRAME_SCRATCH(%ebp), %esp
        cld
        jmp     .Lresume
// The end of the frame's own way out: an exception raised between
// _FaultGuardExitBegin and here is the region's own, never foreign code's.
        .globl  _FaultGuardCodeEnd
_FaultGuardCodeEnd:

        .section .gcc_except_table, "w"
        .p2align 2
.Llsda:
        .byte   0xff                    // no landing-pad base: the function
        .byte   0xff                    // no type table: cleanup only
        .byte   0x1                     // call sites in uleb128
        .uleb128 .Lcs_end - .Lcs_begin
.Lcs_begin:
        .uleb128 .Lcall_begin - .Lfunc_begin
        .uleb128 .Lcall_end - .Lcall_begin
        .uleb128 .Llanding - .Lfunc_begin
        .uleb128 0
        .uleb128 .Lresume_call_begin - .Lfunc_begin
        .uleb128 .Lresume_call_end - .Lresume_call_begin
        .uleb128 0
        .uleb128 0
.Lcs_end:

        .data
        .p2align 2
.Lpersonality:
        .long   ___gxx_personality_v0
