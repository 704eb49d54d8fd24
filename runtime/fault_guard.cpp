#include "runtime/fault_guard.h"

#include <cxxabi.h>
#include <windows.h>

#include <cstdint>

using fault_guard_detail::GuardState;

namespace {

enum class Rearm { kArmed, kAlreadyArmed, kNoRoom, kFailed };

// Threads whose guard page an overflow took, caught too close to the end of
// the stack to put it back there. The count lets every region skip the
// per-thread look-up while no thread is in that state.
LONG unarmed_threads = 0;
const DWORD unarmed_slot = TlsAlloc();

bool ThreadIsUnarmed() noexcept {
  return __atomic_load_n(&unarmed_threads, __ATOMIC_RELAXED) != 0 &&
         unarmed_slot != TLS_OUT_OF_INDEXES && TlsGetValue(unarmed_slot) != nullptr;
}

void SetThreadUnarmed(bool unarmed) noexcept {
  if (unarmed_slot == TLS_OUT_OF_INDEXES) return;
  if ((TlsGetValue(unarmed_slot) != nullptr) == unarmed) return;
  TlsSetValue(unarmed_slot, unarmed ? reinterpret_cast<void*>(1) : nullptr);
  if (unarmed) {
    InterlockedIncrement(&unarmed_threads);
  } else {
    InterlockedDecrement(&unarmed_threads);
  }
}

// Puts the guard page back below the caller; see RearmStackGuard.
Rearm RearmBelowCaller() noexcept {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uintptr_t page = system.dwPageSize;
  char* const here = static_cast<char*>(__builtin_frame_address(0));
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(here, &info, sizeof info) != sizeof info) return Rearm::kFailed;
  char* const bottom = static_cast<char*>(info.AllocationBase);

  // From the bottom of the reservation up: past what cannot be used (pages
  // only reserved, and the no-access page some systems keep at the very
  // end) to the first usable page, which is where the guard belongs. The
  // overflow consumed the guard page that was there before.
  char* p = bottom;
  for (;;) {
    if (VirtualQuery(p, &info, sizeof info) != sizeof info) return Rearm::kFailed;
    if (info.AllocationBase != bottom || p > here) return Rearm::kFailed;
    if (info.Protect & PAGE_GUARD) return Rearm::kAlreadyArmed;
    if (info.State == MEM_COMMIT && info.Protect != PAGE_NOACCESS) break;
    p = static_cast<char*>(info.BaseAddress) + info.RegionSize;
  }
  char* const guard = static_cast<char*>(info.BaseAddress);
  // Never the page we are running on, nor the one just below it.
  char* const here_page = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(here) & ~(page - 1));
  if (guard + page >= here_page) return Rearm::kNoRoom;
  DWORD old;
  return VirtualProtect(guard, page, info.Protect | PAGE_GUARD, &old) ? Rearm::kArmed
                                                                      : Rearm::kFailed;
}

// For a thread whose guard page is missing: tries to put it back from here.
// False only when there is no room for it yet. A stack whose layout is not
// understood is given up on rather than refused every region from now on.
bool RearmIfUnarmed() noexcept {
  if (!ThreadIsUnarmed()) return true;
  const Rearm outcome = RearmBelowCaller();
  if (outcome == Rearm::kNoRoom) return false;
  SetThreadUnarmed(false);
  return true;
}

// What a region runs instead of foreign code when the stack has no guard
// page and no room to put one: the overflow the code would risk, raised
// where it is still caught like any other.
int __cdecl RaiseStackOverflow() {
  RaiseException(EXCEPTION_STACK_OVERFLOW, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 0;
}

// The frame puts the floating-point modes back on its own two ways out; a
// C++ exception leaving it takes neither, so this clean-up in the frame
// above does it. On x86-64 it is the only code of ours that runs in the
// host's context on that path: the unwinder restores MXCSR from the context
// it captured when the exception was raised, after any handler ran.
struct ModesBackOnUnwind {
  const GuardState& state;
  bool unwinding = true;
  ~ModesBackOnUnwind() {
    if (__builtin_expect(unwinding, 0)) fault_guard_detail::RestoreFloatingPointModes(state);
  }
};

}  // namespace

void fault_guard_detail::RestoreFloatingPointModes(const GuardState& state) noexcept {
  unsigned mxcsr;
  unsigned short control, status;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  if (mxcsr != state.mxcsr) __asm__ __volatile__("ldmxcsr %0" : : "m"(state.mxcsr));
  __asm__ __volatile__("fnstcw %0\n\tfnstsw %1" : "=m"(control), "=m"(status));
  // Flags raised inside are cleared before the word is loaded: loading one
  // that masks less would make the next x87 instruction trap on them.
  if (control != state.x87_control || (status & ~state.x87_status & kX87ExceptionFlags) != 0) {
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(state.x87_control));
  }
}

void _GLIBCXX_CDTOR_CALLABI fault_guard_detail::DestroyObject(void* object) {
  static_cast<Exception*>(object)->~Exception();
}

void fault_guard_detail::DiscardObject(Exception* object) noexcept {
  object->~Exception();
  __cxxabiv1::__cxa_free_exception(object);
}

bool fault_guard_detail::Take(GuardState& state, const EXCEPTION_RECORD& record) noexcept {
  const ExceptionClass& cls = ClassForExceptionCode(record.ExceptionCode);
  if (!cls.InheritsFrom(*state.accepted)) return false;
  void* storage = __cxxabiv1::__cxa_allocate_exception(cls.size);
  Exception* object;
  try {
    object = cls.construct(storage, record);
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

extern "C" void __cdecl FaultGuardRearmOnThrow() noexcept;

// A C++ exception is leaving a region frame: if an overflow deeper down
// left the stack without a guard page, this may be the first place with
// room to put it back.
extern "C" void __cdecl FaultGuardRearmOnThrow() noexcept {
  if (__builtin_expect(__atomic_load_n(&unarmed_threads, __ATOMIC_RELAXED) != 0, 0)) {
    RearmIfUnarmed();
  }
}

fault_guard_detail::Outcome fault_guard_detail::Call(const ExceptionClass& accepted,
                                                     GuardedFunction fn) {
  if (__builtin_expect(__atomic_load_n(&unarmed_threads, __ATOMIC_RELAXED) != 0, 0)) {
    if (!RearmIfUnarmed()) fn = RaiseStackOverflow;
  }
  GuardState state = {&accepted, nullptr, nullptr, 0, 0, 0, 0};
  ModesBackOnUnwind modes{state};
  const int result = FaultGuardEnter(&state, fn);
  modes.unwinding = false;
  if (__builtin_expect(state.object != nullptr, 0)) {
    if (state.code == EXCEPTION_STACK_OVERFLOW)
      SetThreadUnarmed(RearmBelowCaller() == Rearm::kNoRoom);
  } else if (__builtin_expect(__atomic_load_n(&unarmed_threads, __ATOMIC_RELAXED) != 0, 0)) {
    // The guarded code may have caught an overflow from a region deeper
    // down. Its caller must not be left with a last error of ours.
    const DWORD error = GetLastError();
    RearmIfUnarmed();
    SetLastError(error);
  }
  return {state.object, state.cls, result};
}

bool RearmStackGuard() noexcept {
  const Rearm outcome = RearmBelowCaller();
  if (outcome != Rearm::kNoRoom) SetThreadUnarmed(false);
  return outcome == Rearm::kArmed;
}
