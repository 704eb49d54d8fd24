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
// frame small. Registered for dispatch only (@except), so unwinds passing
// through the frame do not call it.
extern "C" EXCEPTION_DISPOSITION FaultGuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                   CONTEXT* context,
                                                   DISPATCHER_CONTEXT* dispatch) noexcept {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    return ExceptionContinueSearch;
  }
  if (IsCppException(record->ExceptionCode)) return ExceptionContinueSearch;

  GuardState* state = *reinterpret_cast<GuardState**>(static_cast<char*>(frame) + kStateSlot);
  const ExceptionClass& cls = ClassForExceptionCode(record->ExceptionCode);
  if (!cls.InheritsFrom(*state->accepted)) return ExceptionContinueSearch;

  void* storage = __cxxabiv1::__cxa_allocate_exception(cls.size);
  Exception* object;
  try {
    object = cls.construct(storage, *record);
  } catch (...) {
    // No object, no claim: the exception goes on as if we had declined it.
    __cxxabiv1::__cxa_free_exception(storage);
    return ExceptionContinueSearch;
  }
  // A fault raised while an earlier unwind to this frame ran supersedes the
  // one that started it, whose object nobody would ever see.
  if (state->object != nullptr) fault_guard_detail::DiscardObject(state->object);
  state->object = object;
  state->cls = &cls;
  state->code = record->ExceptionCode;
  // Unwinds every frame below ours (calling their unwind handlers, as
  // Windows requires) and resumes at FaultGuardResume with RSP at our
  // establisher frame. Does not return.
  RtlUnwindEx(frame, FaultGuardResume, record, nullptr, context, dispatch->HistoryTable);
  return ExceptionContinueSearch;
}
