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
// Frame, from EBP down:
//   +12 fn, +8 state, +4 return address, 0 caller's EBP,
//   -4 EBX, -8 ESI, -12 EDI, -16 the slot's previous value,
//   -20 this frame's EBP (for resuming), -24 state, -28 handler, -32 next
// The last four form the registration record that FS:[0] points to while fn
// runs; the handler receives its address as the establisher frame. Once fn
// has returned, -40..-33 hold the modes it left, for the comparison.
//
// A C++ exception thrown inside fn unwinds through here by DWARF tables,
// which know nothing of FS:[0]; the landing pad unlinks the record, gives
// a stack that lost its guard page deeper down a chance to get it back,
// and lets the exception go on.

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
        pushl   8(%ebp)
        pushl   $_FaultGuardHandler
        pushl   %fs:0
        movl    %esp, %fs:0
        movl    %ebp, %fs:(%ecx)
        movl    8(%ebp), %edx
        stmxcsr 16(%edx)
        fnstcw  20(%edx)
        fnstsw  22(%edx)
.Lcall_begin:
        call    *12(%ebp)
.Lcall_end:
        .globl  _FaultGuardExitBegin
_FaultGuardExitBegin:
        // EAX is fn's result; ECX and EDX are free, the rest is fn's.
        movl    _FaultGuardSlotOffset, %ecx
        movl    %fs:(%ecx), %ebp
        leal    -40(%ebp), %esp
        cld
        movl    8(%ebp), %edx
        ldmxcsr 16(%edx)
        fnstcw  -40(%ebp)
        fnstsw  -38(%ebp)
        movzwl  -40(%ebp), %ecx
        cmpw    20(%edx), %cx
        jne     .Lx87_back
        movzwl  22(%edx), %ecx
        notl    %ecx
        andw    -38(%ebp), %cx
        testb   $0x3F, %cl
        jnz     .Lx87_back
        emms
.Lunlink:
        movl    -32(%ebp), %ecx
        movl    %ecx, %fs:0
        movl    _FaultGuardSlotOffset, %ecx
        movl    -16(%ebp), %edx
        movl    %edx, %fs:(%ecx)
        leal    -12(%ebp), %esp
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
        movl    8(%ebp), %edx
        ldmxcsr 16(%edx)
        jmp     .Lunlink
        // fn changed the x87 control word or raised flags. Flags first:
        // FLDCW waits, and traps on a pending unmasked one; so does EMMS.
.Lx87_back:
        fnclex
        fldcw   20(%edx)
        emms
        jmp     .Lunlink
.Llanding:
        movl    -32(%ebp), %ecx
        movl    %ecx, %fs:0
        movl    _FaultGuardSlotOffset, %ecx
        movl    -16(%ebp), %edx
        movl    %edx, %fs:(%ecx)
        leal    -40(%ebp), %esp
        cld
        movl    %eax, -36(%ebp)
.Lresume_call_begin:
        call    _FaultGuardRearmOnThrow
        movl    -36(%ebp), %eax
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
        movl    12(%eax), %ebp
        leal    -40(%ebp), %esp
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
