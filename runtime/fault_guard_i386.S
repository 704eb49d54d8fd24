// The protected region's frame, written out by hand because its layout is
// what the handler and the resume path rely on: the registration record
// sits at a fixed place in the frame, and resuming restores exactly the
// registers this function saved on entry.
//
//   int __cdecl FaultGuardEnter(GuardState* state, int (__cdecl* fn)(void))
//
// Returns fn's result, or, when the handler took an exception, whatever
// EAX held; the caller looks at state. EBX, ESI, EDI, EBP and ESP are the
// caller's again on both paths.
//
// MXCSR and the x87 control and status words at entry go into state. When
// fn returns, whatever floating-point modes it left are put back to those:
// MXCSR when it differs, the x87 control word (with the exception flags
// raised inside cleared) when it differs or new flags are up. The check
// costs a few stores and compares; only a changed mode costs a load. After
// a taken exception the handler has loaded 0x1332 already and only MXCSR
// comes back.
//
// Frame, from EBP down:
//   +12 fn, +8 state, +4 return address, 0 caller's EBP,
//   -4 EBX, -8 ESI, -12 EDI,
//   -16 this frame's EBP (for resuming), -20 state, -24 handler, -28 next
// The last four form the registration record that FS:[0] points to while fn
// runs; the handler receives its address as the establisher frame. Once fn
// has returned, -36..-29 hold the modes it left, for the comparison.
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
        pushl   %ebp
        pushl   8(%ebp)
        pushl   $_FaultGuardHandler
        pushl   %fs:0
        movl    %esp, %fs:0
        movl    8(%ebp), %edx
        stmxcsr 16(%edx)
        fnstcw  20(%edx)
        fnstsw  22(%edx)
.Lcall_begin:
        call    *12(%ebp)
.Lcall_end:
        // fn returned, with ESP anywhere at or below the record. EAX is its
        // result; ECX and EDX are free.
        leal    -36(%ebp), %esp
        movl    8(%ebp), %edx
        stmxcsr -32(%ebp)
        movl    -32(%ebp), %ecx
        cmpl    16(%edx), %ecx
        je      1f
        ldmxcsr 16(%edx)
1:      fnstcw  -36(%ebp)
        fnstsw  -34(%ebp)
        movzwl  -36(%ebp), %ecx
        cmpw    20(%edx), %cx
        jne     2f
        movzwl  22(%edx), %ecx
        notl    %ecx
        andw    -34(%ebp), %cx
        testb   $0x3F, %cl
        jz      .Lunlink
        // Flags first: FLDCW waits, and traps on a pending unmasked one.
2:      fnclex
        fldcw   20(%edx)
        jmp     .Lunlink
        // A resumed fault arrives here, with EBP this frame's and ESP at the
        // record. The abandoned frames' SSE modes and flags go with them.
.Lresume:
        movl    8(%ebp), %edx
        ldmxcsr 16(%edx)
.Lunlink:
        movl    -28(%ebp), %ecx
        movl    %ecx, %fs:0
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
.Llanding:
        .cfi_restore_state
        movl    -28(%ebp), %ecx
        movl    %ecx, %fs:0
        leal    -28(%ebp), %esp
        movl    %eax, -16(%ebp)
.Lresume_call_begin:
        call    _FaultGuardRearmOnThrow
        movl    -16(%ebp), %eax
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
        movl    %eax, %esp
        cld
        jmp     .Lresume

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
