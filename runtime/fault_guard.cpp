#include "runtime/fault_guard.h"

#include <cxxabi.h>
#include <windows.h>

#include <cstdint>

using fault_guard_detail::GuardState;

// The i386 back end: a registration record on the FS:[0] chain. The x86-64
// one (fault_guard_x64.cpp) finds its frame through unwind tables instead.
#if defined(__i386__)
namespace {

// The registration record as FaultGuardEnter lays it out.
struct GuardRecord {
  GuardRecord* next;
  void* handler;
  GuardState* state;
  void* frame_pointer;
};

}  // namespace
#endif

void _GLIBCXX_CDTOR_CALLABI fault_guard_detail::DestroyObject(void* object) {
  static_cast<Exception*>(object)->~Exception();
}

#if defined(__i386__)
extern "C" {
[[noreturn]] void __cdecl FaultGuardResume(GuardRecord* record);
EXCEPTION_DISPOSITION __cdecl FaultGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                void*) noexcept;
}

// Runs inside the operating system's dispatcher, possibly on the last page
// of an exhausted stack: no C++ exception may leave it and it keeps its
// frame small.
extern "C" EXCEPTION_DISPOSITION __cdecl FaultGuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                           CONTEXT*, void*) noexcept {
  // Unwind calls (ours or an outer frame's) find nothing to clean up here.
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    return ExceptionContinueSearch;
  }
  static const unsigned short control_word = kDefault8087CW;
  __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(control_word));

  GuardRecord* reg = static_cast<GuardRecord*>(frame);
  GuardState* state = reg->state;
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
  state->object = object;
  state->cls = &cls;
  state->code = record->ExceptionCode;
  RtlUnwind(frame, nullptr, record, nullptr);
  FaultGuardResume(reg);
}
#endif

fault_guard_detail::Outcome fault_guard_detail::Call(const ExceptionClass& accepted, TTestFunc fn) {
  GuardState state = {&accepted, nullptr, nullptr, 0};
  const int result = FaultGuardEnter(&state, fn);
  if (state.object != nullptr && state.code == EXCEPTION_STACK_OVERFLOW) RearmStackGuard();
  return {state.object, state.cls, result};
}

bool RearmStackGuard() noexcept {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uintptr_t page = system.dwPageSize;
  char* const here = static_cast<char*>(__builtin_frame_address(0));
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(here, &info, sizeof info) != sizeof info) return false;
  char* const bottom = static_cast<char*>(info.AllocationBase);

  // From the bottom of the reservation up: past what cannot be used (pages
  // only reserved, and the no-access page some systems keep at the very
  // end) to the first usable page, which is where the guard belongs. The
  // overflow consumed the guard page that was there before.
  char* p = bottom;
  for (;;) {
    if (VirtualQuery(p, &info, sizeof info) != sizeof info) return false;
    if (info.AllocationBase != bottom || p > here) return false;
    if (info.Protect & PAGE_GUARD) return false;  // still armed
    if (info.State == MEM_COMMIT && info.Protect != PAGE_NOACCESS) break;
    p = static_cast<char*>(info.BaseAddress) + info.RegionSize;
  }
  char* const guard = static_cast<char*>(info.BaseAddress);
  // Never the page we are running on, nor the one just below it.
  char* const here_page = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(here) & ~(page - 1));
  if (guard + page >= here_page) return false;
  DWORD old;
  return VirtualProtect(guard, page, info.Protect | PAGE_GUARD, &old) != 0;
}
