// A structured-exception frame of the test's own around one call
// (CallUnderTestFrame), apart from the run-time's protected region
// (CallGuarded) so that the library is watched by nothing of the code
// under test: the test's handler notes what reached the frame and resumes
// after the call, and no exception object is made. guard_i386.S (i386: a
// record registered on fs:[0]) and guard_x64.S (x86-64: a function whose
// unwind data names the handler) build it; the layouts below are shared
// with those files.
#pragma once
#include <windows.h>

#include <cstddef>

extern "C" {

#if defined(__x86_64__)
// Nothing the frame itself keeps: the handler finds the caller's GuardFrame
// through the establisher frame (GuardFrameOf) and resumes with
// ResumeAfterCall, which unwinds to the frame like any other.
struct GuardFrame {
  int unused;
};

// The test's handler, named in CallUnderTestFrame's unwind data.
EXCEPTION_DISPOSITION GuardFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                        CONTEXT* context, DISPATCHER_CONTEXT* dispatch);
extern char GuardResume[];
#else
struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD record;  // Next, Handler: filled by the caller
  // The state CallUnderTestFrame saved on entry; a handler that resumes at
  // resume_eip must put all of it back into the faulting context.
  DWORD resume_eip, esp, ebp, ebx, esi, edi;
};
static_assert(offsetof(GuardFrame, resume_eip) == 8 && offsetof(GuardFrame, edi) == 28,
              "guard_i386.S relies on this layout");
#endif

// Calls fn under the frame and takes it off again on either way out.
// Returns 1 when the handler resumed, 0 when fn returned (its result in
// *result).
int __cdecl CallUnderTestFrame(int(__cdecl* fn)(), GuardFrame* frame, int* result);
}

#if defined(__x86_64__)
// The GuardFrame that CallUnderTestFrame was given, from its establisher frame.
inline GuardFrame* GuardFrameOf(void* establisher) {
  return *reinterpret_cast<GuardFrame**>(static_cast<char*>(establisher) + 32);
}

// Unwinds every frame below CallUnderTestFrame's and resumes in it, returning 1,
// with the caller's non-volatile registers as they were. Does not return.
[[noreturn]] inline void ResumeAfterCall(void* establisher, EXCEPTION_RECORD* record,
                                         CONTEXT* context, DISPATCHER_CONTEXT* dispatch) {
  RtlUnwindEx(establisher, GuardResume, record, nullptr, context, dispatch->HistoryTable);
  __builtin_trap();
}
#else
// Puts the register state saved in frame into context so that continuing
// execution resumes inside CallUnderTestFrame with everything the caller relies on
// (EBX, ESI, EDI, EBP, ESP) as it was.
inline void ResumeAfterCall(const GuardFrame& frame, CONTEXT* context) {
  context->Eip = frame.resume_eip;
  context->Esp = frame.esp;
  context->Ebp = frame.ebp;
  context->Ebx = frame.ebx;
  context->Esi = frame.esi;
  context->Edi = frame.edi;
}
#endif
