#include "runtime/fault_guard.h"

#include <cxxabi.h>
#include <windows.h>

#include <cstdint>

#include "runtime/fault_table.h"
#include "runtime/stack_guard.h"

using fault_guard_detail::GuardState;

namespace {

// The i386 back end: a registration record on the FS:[0] chain. The x86-64
// one (fault_guard_x64.cpp) finds its frame through unwind tables instead.
#if defined(__i386__)
// The registration record as FaultGuardEnter lays it out.
struct GuardRecord {
  GuardRecord* next;
  void* handler;
  GuardState* state;
  void* frame_pointer;
};
#endif

}  // namespace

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

#if defined(__i386__)
extern "C" {
[[noreturn]] void __cdecl FaultGuardResume(GuardRecord* record);
EXCEPTION_DISPOSITION __cdecl FaultGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                void*) noexcept;
void __cdecl FaultGuardRearmOnThrow() noexcept;
}

// Runs inside the operating system's dispatcher, possibly on the last page
// of an exhausted stack: no C++ exception may leave it and it keeps its
// frame small.
extern "C" EXCEPTION_DISPOSITION __cdecl FaultGuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                           CONTEXT*, void*) noexcept {
  GuardRecord* reg = static_cast<GuardRecord*>(frame);
  GuardState* state = reg->state;
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    // Our own unwind stops short of this frame, so an outer frame is
    // abandoning the region.
    fault_guard_detail::Abandon(*state);
    return ExceptionContinueSearch;
  }
  static const unsigned short control_word = kDefault8087CW;
  __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(control_word));
  if (!fault_guard_detail::Take(*state, *record)) return ExceptionContinueSearch;
  RtlUnwind(frame, nullptr, record, nullptr);
  FaultGuardResume(reg);
}
#endif

// A C++ exception is leaving a region frame: if an overflow deeper down
// left the stack without a guard page, this may be the first place with
// room to put it back.
extern "C" void __cdecl FaultGuardRearmOnThrow() noexcept { stack_guard_detail::Retry(); }

fault_guard_detail::Outcome fault_guard_detail::Call(const ExceptionClass& accepted,
                                                     GuardedFunction fn) {
  fn = stack_guard_detail::OnEntry(fn);
  GuardState state = {&accepted, nullptr, nullptr, 0};
  unsigned mxcsr;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  const int result = FaultGuardEnter(&state, fn);
  if (__builtin_expect(state.object != nullptr, 0)) {
    // The foreign frames are abandoned, and with them whatever SSE modes
    // and flags they set.
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
    if (state.code == EXCEPTION_STACK_OVERFLOW) stack_guard_detail::AfterOverflow();
  } else {
    // The guarded code may have caught an overflow from a region deeper
    // down.
    stack_guard_detail::Retry();
  }
  return {state.object, state.cls, result};
}
