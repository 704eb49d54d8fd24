// A structured-exception frame of the test's own around one call
// (CallUnderTestFrame), apart from the run-time's protected region
// (CallInRegion) so that the library is watched by nothing of the code
// under test: the test's handler notes what reached the frame and resumes
// after the call, and no exception object is made. test_frame_i386.S (i386: a
// record registered on fs:[0]) and test_frame_x86_64.S (x86_64: a function whose
// unwind data names the handler) build it; the layouts below are shared
// with those files.
#pragma once
#include <windows.h>

#include <cstddef>

extern "C" {

#if defined(__x86_64__)
// Nothing the frame itself keeps: the handler finds the caller's TestFrame
// through the establisher frame (TestFrameOf) and resumes with
// ResumeAfterCall, which unwinds to the frame like any other.
struct TestFrame {
  int unused;
};

// The test's handler, named in CallUnderTestFrame's unwind data.
EXCEPTION_DISPOSITION TestFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                       CONTEXT* context, DISPATCHER_CONTEXT* dispatch);
extern char TestFrameResume[];
#else
struct TestFrame {
  EXCEPTION_REGISTRATION_RECORD record;  // Next, Handler: filled by the caller
  // The state CallUnderTestFrame saved on entry; a handler that resumes at
  // resume_eip must put all of it back into the faulting context.
  DWORD resume_eip, esp, ebp, ebx, esi, edi;
};
static_assert(offsetof(TestFrame, resume_eip) == 8 && offsetof(TestFrame, edi) == 28,
              "test_frame_i386.S relies on this layout");
#endif

// Calls fn under the frame and takes it off again on either way out.
// Returns 1 when the handler resumed, 0 when fn returned (its result in
// *result).
int __cdecl CallUnderTestFrame(int(__cdecl* fn)(), TestFrame* frame, int* result);
}

#if defined(__x86_64__)
// The TestFrame that CallUnderTestFrame was given, from its establisher frame.
inline TestFrame* TestFrameOf(void* establisher) {
  return *reinterpret_cast<TestFrame**>(static_cast<char*>(establisher) + 32);
}

// Unwinds every frame below CallUnderTestFrame's and resumes in it, returning 1,
// with the caller's non-volatile registers as they were. Does not return.
[[noreturn]] inline void ResumeAfterCall(void* establisher, EXCEPTION_RECORD* record,
                                         CONTEXT* context, DISPATCHER_CONTEXT* dispatch) {
  RtlUnwindEx(establisher, TestFrameResume, record, nullptr, context, dispatch->HistoryTable);
  __builtin_trap();
}
#else
// Puts the register state saved in frame into context so that continuing
// execution resumes inside CallUnderTestFrame with everything the caller relies on
// (EBX, ESI, EDI, EBP, ESP) as it was.
inline void ResumeAfterCall(const TestFrame& frame, CONTEXT* context) {
  context->Eip = frame.resume_eip;
  context->Esp = frame.esp;
  context->Ebp = frame.ebp;
  context->Ebx = frame.ebx;
  context->Esi = frame.esi;
  context->Edi = frame.edi;
}
#endif
