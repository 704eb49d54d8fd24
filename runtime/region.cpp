#include "runtime/region.h"

#include <cxxabi.h>
#include <windows.h>

#include <cstdint>

#include "runtime/fault_table.h"
#include "runtime/stack_guard.h"

using region_detail::RegionState;

// The frame's own way out: from the return of the foreign call to the end of
// RegionResume.
extern "C" char RegionExitBegin[], RegionCodeEnd[];

void region_detail::RestoreFloatingPointModes(const RegionState& state) noexcept {
  fp_modes::Restore(state);
}

bool region_detail::RaisedByFrame(const void* address) noexcept {
  const char* at = static_cast<const char*>(address);
  return at >= RegionExitBegin && at < RegionCodeEnd;
}

void _GLIBCXX_CDTOR_CALLABI region_detail::DestroyObject(void* object) {
  static_cast<Exception*>(object)->~Exception();
}

void region_detail::DiscardObject(Exception* object) noexcept {
  object->~Exception();
  __cxxabiv1::__cxa_free_exception(object);
}

bool region_detail::Take(RegionState& state, const EXCEPTION_RECORD& record) noexcept {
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

void region_detail::Abandon(RegionState& state) noexcept {
  if (state.object != nullptr) {
    DiscardObject(state.object);
    state.object = nullptr;
  }
}

// The program's own slots first: the guard page's check reads the stack
// guard's.
extern "C" void __cdecl REGION_STATE_IN_EAX RegionCheckAfterLongCall(
    const RegionState* state) noexcept {
  if (state->slots != nullptr) thread_slots::RestoreValues(*state->slots);
  stack_guard_detail::CheckGuardPageAfterForeignCode();
}

// Only foreign code that wrecked both the region's slot and its stack
// pointer gets here: the frame cannot return to its caller, and guessing
// would run the host on a stack it does not own.
extern "C" void __cdecl RegionFrameLost() noexcept {
  static const wchar_t kText[] =
      L"The protected region lost its frame: the foreign code changed its thread-local slot and "
      L"its stack pointer.";
  OutputDebugStringW(kText);
  FatalAppExitW(0, kText);
  TerminateProcess(GetCurrentProcess(), 3);
  __builtin_unreachable();
}

extern "C" void __cdecl RegionRearmOnThrow() noexcept;

// A C++ exception is leaving a region frame: if an overflow deeper down
// left the stack without a guard page, this may be the first place with
// room to put it back.
extern "C" void __cdecl RegionRearmOnThrow() noexcept { stack_guard_detail::RearmOnExit(); }

void region_detail::AfterTakenException(const RegionState& state) noexcept {
  if (state.code == EXCEPTION_STACK_OVERFLOW) {
    stack_guard_detail::RearmAfterOverflow();
  } else {
    stack_guard_detail::CheckGuardPageAfterForeignCode();
  }
}
