// The protected region's frame, written out by hand because its layout is
// what the handler and the resume path rely on: the registration record
// sits at a fixed place in the frame, and resuming restores exactly the
// registers this function saved on entry.
//
//   int __cdecl RegionEnter(RegionState* state, int (__cdecl* fn)(void))
//
// Returns fn's result, or, when the handler took an exception, whatever
// EAX held; the caller looks at state. EBX, ESI, EDI, EBP and ESP are the
// caller's again on both paths, and the direction flag is clear.
//
// Once fn returns, nothing it left in a register or on the stack is trusted:
// EBP and ESP may be anything (a function that returns with EBP clobbered,
// or pops arguments it was never given). The frame finds itself again
// through a thread-local slot that holds its EBP while fn runs, read from
// the thread's own block, and trusted when ESP agrees with it; else it
// looks for its own registration record (.Lfind_frame). The slot's
// previous value, a region further out on this thread, goes back on every
// way out.
//
// The time-stamp counter is read before and after fn; a call that took at
// least the stack guard's gate ends with the guard page's thorough check
// (stack_guard.h says why a shorter one needs none).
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
// fn runs; the handler receives its address as the establisher frame.
// -40 (FRAME_START_TICKS) holds the time-stamp counter read just before the
// call, and ESP points there while fn runs. Once fn has returned, -48..-41
// (FRAME_SCRATCH) hold the modes it left, for the comparison, and the calls
// of the way out put their return address at -52 (FRAME_LOWEST), which the
// entry touches before it calls fn.
//
// Two unwinders walk this frame, and neither reads the other's data. The
// system's walks the FS:[0] chain of registration records and needs no
// table. A C++ exception thrown inside fn is unwound by GCC's, which on
// i386 reads only DWARF call-frame information (the .cfi_* directives
// below, with a personality and a call-site table) and knows nothing of
// FS:[0]; the landing pad unlinks the record, gives a stack that lost its
// guard page deeper down a chance to get it back, and lets the exception
// go on. The x86_64 frame has one set of tables (.seh_*) that every
// unwinder there reads.
//
// Every way out clears the direction flag with `cld`: the calling
// convention has it clear at every call and return, and the host's string
// code (memcpy, memset) relies on it; code that returned or faulted between
// its `std` and `cld` leaves it set, and the frame does not count on the
// dispatcher or the unwind to have cleared it on the way back.

#include "runtime/i386_frame.inc"

// Jumps to .Lrecord_found when EDX is a region's registration record that
// lies in [ECX, the stack's upper end); reads nothing outside that range.
// Uses EAX.
        .macro  TRY_RECORD
        testl   $3, %edx
        jnz     91f
        cmpl    %ecx, %edx
        jb      91f
        movl    %fs:TEB_STACK_BASE, %eax
        subl    $(-FRAME_RECORD + FRAME_FN_ARG + 4), %eax
        jb      91f
        cmpl    %eax, %edx
        ja      91f
        cmpl    $_RegionHandler, RECORD_HANDLER(%edx)
        jne     91f
        leal    -FRAME_RECORD(%edx), %eax
        cmpl    %eax, RECORD_FRAME_POINTER(%edx)
        je      .Lrecord_found
91:
        .endm

// Puts back the thread block's stack bounds the frame noted at entry where
// fn changed them (thread_block::PutBackStackBounds has the rule: only a
// StackLimit lowered inside the reservation stands). Before the guard
// page's check, which reads them. Uses ECX and EDX.
        .macro  PUT_BACK_BOUNDS
        movl    FRAME_STATE_ARG(%ebp), %edx
        movl    REGION_STATE_STACK_BASE(%edx), %ecx
        cmpl    %ecx, %fs:TEB_STACK_BASE
        je      81f
        movl    %ecx, %fs:TEB_STACK_BASE
81:     movl    REGION_STATE_DEALLOCATION_STACK(%edx), %ecx
        cmpl    %ecx, %fs:TEB_DEALLOCATION_STACK
        je      82f
        movl    %ecx, %fs:TEB_DEALLOCATION_STACK
82:     movl    %fs:TEB_STACK_LIMIT, %ecx
        cmpl    REGION_STATE_STACK_LIMIT(%edx), %ecx
        ja      83f
        cmpl    REGION_STATE_DEALLOCATION_STACK(%edx), %ecx
        jae     84f
83:     movl    REGION_STATE_STACK_LIMIT(%edx), %ecx
        movl    %ecx, %fs:TEB_STACK_LIMIT
84:
        .endm

// Takes the frame's record off the handler chain and gives the thread's
// slot back the value it had before the frame. Uses ECX and EDX.
        .macro  UNLINK_FRAME
        movl    FRAME_RECORD(%ebp), %ecx
        movl    %ecx, %fs:0
        movl    _RegionSlotOffset, %ecx
        movl    FRAME_PREVIOUS(%ebp), %edx
        movl    %edx, %fs:(%ecx)
        .endm

        .text
        .p2align 4
        .globl  _RegionEnter
        .def    _RegionEnter; .scl 2; .type 32; .endef
_RegionEnter:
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
        movl    _RegionSlotOffset, %ecx
        pushl   %fs:(%ecx)
        pushl   %ebp
        pushl   FRAME_STATE_ARG(%ebp)
        pushl   $_RegionHandler
        pushl   %fs:0
        movl    %esp, %fs:0
        movl    %ebp, %fs:(%ecx)
        movl    FRAME_STATE_ARG(%ebp), %edx
        stmxcsr REGION_STATE_MXCSR(%edx)
        fnstcw  REGION_STATE_X87_CONTROL(%edx)
        fnstsw  REGION_STATE_X87_STATUS(%edx)
        movl    %fs:TEB_STACK_BASE, %eax
        movl    %eax, REGION_STATE_STACK_BASE(%edx)
        movl    %fs:TEB_STACK_LIMIT, %eax
        movl    %eax, REGION_STATE_STACK_LIMIT(%edx)
        movl    %fs:TEB_DEALLOCATION_STACK, %eax
        movl    %eax, REGION_STATE_DEALLOCATION_STACK(%edx)
        rdtsc
        pushl   %edx
        pushl   %eax
        // The way out stores below fn's return address: the modes it left,
        // and the return address of its own calls (the guard page's check,
        // the re-arm on a C++ exception's way). A guard page there must
        // fault here, where the frame takes the overflow as fn's; on the way
        // out no region takes it (the fault is the frame's own code's), and
        // the program ends. Reading the lowest of those words touches the
        // page, as a push would.
        testl   %eax, FRAME_LOWEST(%ebp)
.Lcall_begin:
        call    *FRAME_FN_ARG(%ebp)
.Lcall_end:
        .globl  _RegionExitBegin
_RegionExitBegin:
        // EAX is fn's result, kept in ESI from here; EBX, ESI and EDI come
        // back from the frame at the end, the rest is free.
        movl    %eax, %esi
        movl    _RegionSlotOffset, %ecx
        movl    %fs:(%ecx), %ebp
        leal    FRAME_START_TICKS(%ebp), %ecx
        cmpl    %ecx, %esp
        jne     .Lfind_frame
        leal    FRAME_SCRATCH(%ebp), %esp
        cld
        xorl    %ebx, %ebx
.Lmodes:
        movl    FRAME_STATE_ARG(%ebp), %edx
        ldmxcsr REGION_STATE_MXCSR(%edx)
        fnstcw  FRAME_LEFT_X87_CONTROL(%ebp)
        fnstsw  FRAME_LEFT_X87_STATUS(%ebp)
        movzwl  FRAME_LEFT_X87_CONTROL(%ebp), %ecx
        cmpw    REGION_STATE_X87_CONTROL(%edx), %cx
        jne     .Lx87_back
        movzwl  REGION_STATE_X87_STATUS(%edx), %ecx
        notl    %ecx
        andw    FRAME_LEFT_X87_STATUS(%ebp), %cx
        testb   $FP_EXCEPTION_FLAGS, %cl
        jnz     .Lx87_back
        emms
        // EBX becomes 1 when the call took at least the gate's ticks (or
        // the counter ran backwards); the frame's search set it already.
.Lgate:
        testl   %ebx, %ebx
        jnz     .Lunlink
        rdtsc
        subl    FRAME_START_TICKS(%ebp), %eax
        sbbl    FRAME_START_TICKS+4(%ebp), %edx
        jnz     .Llong_call
        cmpl    _StackGuardGateTicks, %eax
        jae     .Llong_call
.Lunlink:
        PUT_BACK_BOUNDS
        UNLINK_FRAME
        testl   %ebx, %ebx
        jnz     .Lcheck_guard
.Lrestore:
        movl    %esi, %eax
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
.Llong_call:
        movl    $1, %ebx
        jmp     .Lunlink
        // A call long enough to have entered the kernel may have changed
        // the stack's guard page: the thorough check, with the frame
        // already off the handler chain.
.Lcheck_guard:
        movl    FRAME_STATE_ARG(%ebp), %eax
        call    _RegionCheckAfterLongCall
        jmp     .Lrestore
        // A resumed fault arrives here, with EBP this frame's and ESP below
        // the modes' scratch. The abandoned frames' SSE modes and flags go
        // with them; the caller checks the guard page itself.
.Lresume:
        movl    FRAME_STATE_ARG(%ebp), %edx
        ldmxcsr REGION_STATE_MXCSR(%edx)
        xorl    %ebx, %ebx
        xorl    %esi, %esi
        jmp     .Lunlink
        // fn changed the x87 control word or raised flags. Flags first:
        // FLDCW waits, and traps on a pending unmasked one; so does EMMS.
.Lx87_back:
        fnclex
        fldcw   REGION_STATE_X87_CONTROL(%edx)
        emms
        jmp     .Lgate

        // The slot does not point where ESP says the frame is: fn popped
        // more than it was given, or the slot was changed under us (any
        // code can TlsSetValue or TlsFree it). The frame is the first
        // region record found, in turn, at the slot's frame, at ESP and up
        // to 256 bytes below it (the record was at ESP + 8 before fn popped
        // any; records further down are dead regions' that fn ran, an outer
        // region's lies above), and at the head of the handler chain, which
        // fn may have left pointing past ours. A candidate is read
        // only inside the thread's committed stack, above the region's own
        // guard page, and is the region's when its handler is the region's
        // and its frame pointer its own. The guard page is then checked
        // whatever the call took.
.Lfind_frame:
        movl    %fs:TEB_STACK_LIMIT, %ecx
        cmpb    $0, _StackGuardNoGuarantee
        jne     1f
        cmpl    $STACK_GUARANTEE, %fs:TEB_GUARANTEED_STACK_BYTES
        jb      1f
        movl    %fs:TEB_DEALLOCATION_STACK, %edx
        addl    $(STACK_GUARANTEE + PAGE_BYTES), %edx
        jc      1f
        cmpl    %edx, %ecx
        jae     1f
        movl    %edx, %ecx
1:      // ECX: the lowest address read.
        leal    FRAME_RECORD(%ebp), %edx
        TRY_RECORD
        leal    (-FRAME_START_TICKS + FRAME_RECORD)(%esp), %edi
        movl    $65, %ebx
2:      movl    %edi, %edx
        TRY_RECORD
        subl    $4, %edi
        decl    %ebx
        jnz     2b
        movl    %fs:0, %edx
        TRY_RECORD
        // No source left: the frame cannot be found, and nothing of the
        // caller's can be trusted. The stack is the thread's own; from its
        // top, the message's code overwrites frames that never run again.
        // It gets the stack pointer fn returned with, to tell what moved.
        movl    %esp, %eax
        movl    %fs:TEB_STACK_BASE, %esp
        andl    $-16, %esp
        subl    $12, %esp
        pushl   %eax
        call    _RegionFrameLost
.Lrecord_found:
        leal    -FRAME_RECORD(%edx), %ebp
        leal    FRAME_SCRATCH(%ebp), %esp
        cld
        movl    $1, %ebx
        jmp     .Lmodes
.Llanding:
        PUT_BACK_BOUNDS
        UNLINK_FRAME
        leal    FRAME_SCRATCH(%ebp), %esp
        cld
        movl    %eax, FRAME_UNWIND_OBJECT(%ebp)
.Lresume_call_begin:
        call    _RegionRearmOnThrow
        movl    FRAME_UNWIND_OBJECT(%ebp), %eax
        movl    %eax, (%esp)
        call    __Unwind_Resume
.Lresume_call_end:
        .cfi_endproc

// void __cdecl RegionResume(void* record)  -- never returns
// Called by the handler once the chain is unwound down to `record`: takes
// the frame back and continues at the common exit, abandoning everything
// below it.
        .p2align 4
        .globl  _RegionResume
        .def    _RegionResume; .scl 2; .type 32; .endef
_RegionResume:
        movl    4(%esp), %eax
        movl    RECORD_FRAME_POINTER(%eax), %ebp
        leal    FRAME_SCRATCH(%ebp), %esp
        cld
        jmp     .Lresume
// The end of the frame's own way out: an exception raised between
// _RegionExitBegin and here is the region's own, never foreign code's.
        .globl  _RegionCodeEnd
_RegionCodeEnd:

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
