#include "runtime/fault_guard.h"

#include <cxxabi.h>
#include <windows.h>

#include <cstdint>

#include "runtime/fault_table.h"
#include "runtime/stack_guard.h"

using fault_guard_detail::GuardState;

// The frame's own way out: from the return of the foreign call to the end of
// FaultGuardResume.
extern "C" char FaultGuardExitBegin[], FaultGuardCodeEnd[];

void fault_guard_detail::RestoreFloatingPointModes(const GuardState& state) noexcept {
  fp_modes::Restore(state);
}

bool fault_guard_detail::RaisedByFrame(const void* address) noexcept {
  const char* at = static_cast<const char*>(address);
  return at >= FaultGuardExitBegin && at < FaultGuardCodeEnd;
}

void _GLIBCXX_CDTOR_CALLABI fault_guard_detail::DestroyObject(void* object) {
  static_cast<Exception*>(object)->~Exception();
}

void fault_guard_detail::DiscardObject(Exception* object) noexcept {
  object->~Exception();
  __cxxabiv1::__cxa_free_exception(object);
}

bool fault_guard_detail::Take(GuardState& state, const EXCEPTION_RECORD& record) noexcept {
  const FaultRow& row = FaultRowFor(record.ExceptionCode);
  const ExceptionClass& cls = row.cls;
  if (!cls.InheritsFrom(*state.accepted)) return false;
  void* storage = __cxxabiv1::__cxa_allocate_exception(cls.Size);
  Exception* object;
  try {
    object = cls.Create(storage, FaultMessage(row, record), record);
  } catch (...) {
    __cxxabiv1::__cxa_free_exception(storage);
    return false;
  }
  if (state.object != nullptr) DiscardObject(state.object);
  state.object = object;
  state.cls = &cls;
  state.code = record.ExceptionCode;
  return true;
}

void fault_guard_detail::Abandon(GuardState& state) noexcept {
  if (state.object != nullptr) {
    DiscardObject(state.object);
    state.object = nullptr;
  }
}

extern "C" void __cdecl FaultGuardCheckAfterLongCall() noexcept {
  stack_guard_detail::CheckGuardPageAfterForeignCode();
}

// Only foreign code that wrecked both the region's slot and its stack
// pointer gets here: the frame cannot return to its caller, and guessing
// would run the host on a stack it does not own.
extern "C" void __cdecl FaultGuardFrameLost() noexcept {
  static const wchar_t kText[] =
      L"The protected region lost its frame: the foreign code changed its thread-local slot and "
      L"its stack pointer.";
  OutputDebugStringW(kText);
  FatalAppExitW(0, kText);
  TerminateProcess(GetCurrentProcess(), 3);
  __builtin_unreachable();
}

extern "C" void __cdecl FaultGuardRearmOnThrow() noexcept;

// A C++ exception is leaving a region frame: if an overflow deeper down
// left the stack without a guard page, this may be the first place with
// room to put it back.
extern "C" void __cdecl FaultGuardRearmOnThrow() noexcept { stack_guard_detail::RearmOnExit(); }

void fault_guard_detail::AfterTakenException(const GuardState& state) noexcept {
  if (state.code == EXCEPTION_STACK_OVERFLOW) {
    stack_guard_detail::RearmAfterOverflow();
  } else {
    stack_guard_detail::CheckGuardPageAfterForeignCode();
  }
}
