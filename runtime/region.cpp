#include "runtime/region.h"

#include <cxxabi.h>
#include <windows.h>

#include <cstdint>

#include "runtime/fault_table.h"
#include "runtime/stack_guard.h"
#include "runtime/thread_block.h"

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

// The frame's search gives up only when it read every place the frame
// could be and found no mark of it: the slot no longer points at it, and
// either the stack pointer fn returned with lies far from it, or the
// thread block's bounds, which confine the search, leave the frame outside
// them. The state that noted the bounds at entry lies in the lost frame, so
// the bounds as they are now are judged against `sp` alone: a StackLimit
// above it or a StackBase at or below it kept the search from the frame;
// inside them, the frame would have been near `sp` had fn left it alone.
// A stack pointer outside the thread's stack reservation is changed
// whatever the bounds say. The frame cannot return to its caller, and
// guessing would run the host on a stack it does not own.
extern "C" void __cdecl RegionFrameLost(const char* sp) noexcept {
  const char* const base = thread_block::StackBase();
  const char* const limit = thread_block::StackLimit();
  MEMORY_BASIC_INFORMATION info = {};
  const bool in_reservation =
      VirtualQuery(sp, &info, sizeof info) == sizeof info &&
      info.AllocationBase == static_cast<void*>(thread_block::DeallocationStack());
  const bool limit_above = in_reservation && limit > sp;
  const bool base_below = in_reservation && base <= sp;
  const bool sp_changed = !in_reservation || (!limit_above && !base_below);
  const wchar_t* parts[4] = {L"its thread-local slot"};
  int count = 1;
  if (sp_changed) parts[count++] = L"its stack pointer";
  if (limit_above) parts[count++] = L"the thread block's StackLimit";
  if (base_below) parts[count++] = L"the thread block's StackBase";
  wchar_t text[256] = L"The protected region lost its frame: the foreign code changed ";
  for (int i = 0; i < count; ++i) {
    if (i > 0) lstrcatW(text, i + 1 == count ? L" and " : L", ");
    lstrcatW(text, parts[i]);
  }
  lstrcatW(text, L".");
  OutputDebugStringW(text);
  FatalAppExitW(0, text);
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
