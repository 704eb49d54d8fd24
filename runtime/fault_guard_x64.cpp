// The x86-64 back end of the protected region: the handler that the
// dispatcher finds through FaultGuardEnter's unwind data.
#include <cxxabi.h>
#include <windows.h>

#include "runtime/fault_guard.h"

using fault_guard_detail::GuardState;

namespace {

// GCC's run-time raises its own C++ exceptions, and the unwinds it starts
// for them, as operating-system exceptions with these codes ("GCC" in the
// low three bytes). They belong to the C++ code around and inside the region
// and must pass it untouched.
constexpr DWORD kGccThrow = 0x20474343;
constexpr DWORD kGccUnwind = 0x21474343;
constexpr DWORD kGccForcedUnwind = 0x22474343;

bool IsCppException(DWORD code) {
  return code == kGccThrow || code == kGccUnwind || code == kGccForcedUnwind;
}

// The state pointer's slot in FaultGuardEnter's frame, from the establisher
// frame (RSP after the prologue).
constexpr size_t kStateSlot = 32;

}  // namespace

extern "C" {
extern char FaultGuardResume[];
EXCEPTION_DISPOSITION FaultGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                        DISPATCHER_CONTEXT* dispatch) noexcept;
}

// Runs inside the operating system's dispatcher, possibly on the last page
// of an exhausted stack: no C++ exception may leave it and it keeps its
// frame small. Registered for dispatch and for unwind (@except, @unwind).
extern "C" EXCEPTION_DISPOSITION FaultGuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                   CONTEXT* context,
                                                   DISPATCHER_CONTEXT* dispatch) noexcept {
  GuardState* state = *reinterpret_cast<GuardState**>(static_cast<char*>(frame) + kStateSlot);
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    // Our own unwind ends at this frame (the target) and resumes in it; any
    // other unwind abandons the region, and may be the first place with
    // room to re-arm after an overflow deeper down.
    if (!(record->ExceptionFlags & EXCEPTION_TARGET_UNWIND)) {
      fault_guard_detail::Abandon(*state);
      stack_guard_detail::Retry();
    }
    return ExceptionContinueSearch;
  }
  if (IsCppException(record->ExceptionCode)) return ExceptionContinueSearch;
  if (!fault_guard_detail::Take(*state, *record)) return ExceptionContinueSearch;
  // Unwinds every frame below ours (calling their unwind handlers, as
  // Windows requires) and resumes at FaultGuardResume with RSP at our
  // establisher frame. Does not return.
  RtlUnwindEx(frame, FaultGuardResume, record, nullptr, context, dispatch->HistoryTable);
  return ExceptionContinueSearch;
}
