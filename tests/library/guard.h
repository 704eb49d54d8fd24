// A structured-exception frame of the test's own, registered on fs:[0] around
// one call. guard_i386.S builds it; the layout below is shared with that file.
#pragma once
#include <windows.h>

extern "C" {

struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD record;  // Next, Handler: filled by the caller
  // The state CallGuarded saved on entry; a handler that resumes at
  // resume_eip must put all of it back into the faulting context.
  DWORD resume_eip, esp, ebp, ebx, esi, edi;
};
static_assert(offsetof(GuardFrame, resume_eip) == 8 && offsetof(GuardFrame, edi) == 28,
              "guard_i386.S relies on this layout");

// Calls fn with frame registered as the head of the handler chain and takes
// it off again on either way out. Returns 1 when a handler resumed at
// frame->resume_eip, 0 when fn returned (its result in *result).
int __cdecl CallGuarded(int(__cdecl* fn)(), GuardFrame* frame, int* result);
}

// Puts the register state saved in frame into context so that continuing
// execution resumes inside CallGuarded with everything the caller relies on
// (EBX, ESI, EDI, EBP, ESP) as it was.
inline void ResumeAfterCall(const GuardFrame& frame, CONTEXT* context) {
  context->Eip = frame.resume_eip;
  context->Esp = frame.esp;
  context->Ebp = frame.ebp;
  context->Ebx = frame.ebx;
  context->Esi = frame.esi;
  context->Edi = frame.edi;
}
