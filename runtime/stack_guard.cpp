#include "runtime/stack_guard.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdint>

#include "runtime/system_function.h"
#include "runtime/thread_end.h"
#include "runtime/thread_slots.h"

namespace {

using stack_guard_detail::AnyThreadDisarmed;
using stack_guard_detail::StackGuardDisarmedThreads;

enum class Rearm { kArmed, kAlreadyArmed, kNoRoom, kFailed };

// The thread's last error, as it was when this was made, back when it
// goes: the region hands the foreign code's own to its caller, whatever the
// stack guard called on the way.
class LastErrorKept {
 public:
  LastErrorKept() noexcept : error_(GetLastError()) {}
  ~LastErrorKept() { SetLastError(error_); }
  LastErrorKept(const LastErrorKept&) = delete;
  LastErrorKept& operator=(const LastErrorKept&) = delete;

 private:
  const DWORD error_;
};

// Set on a thread whose guard page an overflow took, caught too close to
// the end of the stack to put it back. The count lets every region skip
// the per-thread look-up while no thread is disarmed.
// One of the program's own slots, which a press puts back.
const DWORD disarmed_slot = thread_slots::Take();

// TlsGetValue clears the thread's last error on success; callers keep it.
bool ThreadDisarmed() noexcept {
  return AnyThreadDisarmed() && disarmed_slot != TLS_OUT_OF_INDEXES &&
         TlsGetValue(disarmed_slot) != nullptr;
}

void SetThreadDisarmed(bool disarmed) noexcept {
  if (disarmed_slot == TLS_OUT_OF_INDEXES) return;
  if ((TlsGetValue(disarmed_slot) != nullptr) == disarmed) return;
  TlsSetValue(disarmed_slot, disarmed ? reinterpret_cast<void*>(1) : nullptr);
  if (disarmed) {
    InterlockedIncrement(&StackGuardDisarmedThreads);
  } else {
    InterlockedDecrement(&StackGuardDisarmedThreads);
  }
}

// The calling thread's stack guarantee, 0 where the system keeps none.
ULONG ThreadGuarantee() noexcept {
  if (stack_guard_detail::NoStackGuarantee()) return 0;
  return thread_block::GuaranteedStackBytes();
}

// Where the guard page belongs on the calling thread's stack and whether it
// is there; puts it there when it is not. `bottom` is the stack's
// allocation base.
Rearm RearmBelowCaller() noexcept {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uintptr_t page = system.dwPageSize;
  char* const here = static_cast<char*>(__builtin_frame_address(0));
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(here, &info, sizeof info) != sizeof info) return Rearm::kFailed;
  char* const bottom = static_cast<char*>(info.AllocationBase);

  // From the bottom of the reservation up to here: past what cannot be
  // used (pages only reserved, and the no-access page some systems keep at
  // the very end) to the first usable page, noting the highest guard page
  // on the way.
  char* first_usable = nullptr;
  char* guard_end = nullptr;
  for (char* p = bottom; p <= here;) {
    if (VirtualQuery(p, &info, sizeof info) != sizeof info) return Rearm::kFailed;
    if (info.AllocationBase != bottom) return Rearm::kFailed;
    char* const end = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    if (info.State == MEM_COMMIT && info.Protect != PAGE_NOACCESS) {
      if (first_usable == nullptr) first_usable = static_cast<char*>(info.BaseAddress);
      if (info.Protect & PAGE_GUARD) guard_end = end;
    }
    p = end;
  }
  if (first_usable == nullptr) return Rearm::kFailed;

  // The guard leaves the thread's guarantee below it, so that the next
  // overflow is raised with room for its dispatch; without a guarantee it
  // goes on the first usable page. The overflow consumed the guard page
  // that was there before. A guard below that place is the system's last
  // resort, not the one the region relies on. A larger guarantee than the
  // region's own is foreign code's: it stays the thread's, but placing the
  // guard by it could put it above the frames that must still run, and
  // leave the thread disarmed for good.
  char* guard = first_usable;
  ULONG guarantee = ThreadGuarantee();
  if (guarantee > stack_guard_detail::kStackGuarantee)
    guarantee = stack_guard_detail::kStackGuarantee;
  const uintptr_t guaranteed = (guarantee + page - 1) & ~(page - 1);
  if (bottom + guaranteed > guard) guard = bottom + guaranteed;
  if (guard_end > guard) return Rearm::kAlreadyArmed;
#if defined(__i386__)
  constexpr uintptr_t room_pages = 1;
#elif defined(__x86_64__)
  constexpr uintptr_t room_pages = 8;
#else
#error "The room a C++ throw takes on this processor is not known"
#endif
  // Never the page we are running on, nor close enough below it for what
  // runs next to reach it: the caller throws the overflow as a C++
  // exception, which on x86_64 is dispatched by the system like any other,
  // CONTEXT records and all, some pages deep.
  const uintptr_t room = room_pages * page;
  char* const here_page = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(here) & ~(page - 1));
  if (guard + room >= here_page) return Rearm::kNoRoom;
  if (VirtualQuery(guard, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT)
    return Rearm::kFailed;
  DWORD old;
  return VirtualProtect(guard, page, (info.Protect & ~PAGE_GUARD) | PAGE_GUARD, &old)
             ? Rearm::kArmed
             : Rearm::kFailed;
}

// For a disarmed thread: tries to put the guard page back from here. False
// only when there is no room for it yet. A stack whose layout is not
// understood is given up on rather than refused every region from now on.
bool RearmIfDisarmed() noexcept {
  if (!ThreadDisarmed()) return true;
  if (RearmBelowCaller() == Rearm::kNoRoom) return false;
  SetThreadDisarmed(false);
  return true;
}

using stack_guard_detail::GuaranteeLookup;
using stack_guard_detail::SetGuaranteeFunction;

#if defined(__i386__)
// The x86 image declares Windows 5.0, which has no stack guarantee.
SetGuaranteeFunction SetGuarantee() noexcept {
  return SystemFunction<SetGuaranteeFunction>("SetThreadStackGuarantee");
}
#elif defined(__x86_64__)
SetGuaranteeFunction SetGuarantee() noexcept { return SetThreadStackGuarantee; }
#else
#error "Where this processor's system keeps SetThreadStackGuarantee is not known"
#endif

GuaranteeLookup guarantee_lookup = SetGuarantee;

// Lowers the time gate to half the cheapest of a few VirtualQuery calls on
// this thread, where the time-stamp counter runs at one rate on every
// processor and in every power state (an invariant counter); elsewhere the
// gate stays shut. Never raised: the least any thread measured holds.
bool CounterIsInvariant() noexcept {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8));
#else
#error "How this processor says its time-stamp counter is invariant is not known"
#endif
}

void MeasureGate() noexcept {
  if (!CounterIsInvariant()) return;
  uint64_t cheapest = UINT64_MAX;
  MEMORY_BASIC_INFORMATION info;
  for (int i = 0; i < 8; ++i) {
    const uint64_t start = stack_guard_detail::Ticks();
    VirtualQuery(&info, &info, sizeof info);
    const uint64_t took = stack_guard_detail::Ticks() - start;
    if (took < cheapest) cheapest = took;
  }
  const uint32_t gate =
      cheapest / 2 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cheapest / 2);
  uint32_t now = __atomic_load_n(&stack_guard_detail::StackGuardGateTicks, __ATOMIC_RELAXED);
  while ((now == 0 || gate < now) &&
         !__atomic_compare_exchange_n(&stack_guard_detail::StackGuardGateTicks, &now, gate, false,
                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// Gives the calling thread its guarantee and moves the guard page up where
// the stack is committed to the bottom. A thread already too deep for that
// is disarmed, as after an overflow without room.
void PrepareThread() noexcept {
  MeasureGate();
  const SetGuaranteeFunction set_guarantee = __atomic_load_n(&guarantee_lookup, __ATOMIC_RELAXED)();
  if (set_guarantee == nullptr) {
    __atomic_store_n(&stack_guard_detail::StackGuardNoGuarantee, true, __ATOMIC_RELAXED);
    return;
  }
  ULONG size = stack_guard_detail::kStackGuarantee;
  if (!set_guarantee(&size)) return;
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(&info, &info, sizeof info) != sizeof info) return;
  const uintptr_t stack_size =
      stack_guard_detail::StackTop() - static_cast<char*>(info.AllocationBase);
  if (stack_size < stack_guard_detail::kSmallestPreparedStack) return;
  if (RearmBelowCaller() == Rearm::kNoRoom) SetThreadDisarmed(true);
}

// What a region runs instead of foreign code when the stack has no guard
// page and no room to put one: the overflow the code would risk, raised
// where it is still caught like any other.
int __cdecl RaiseStackOverflow() {
  RaiseException(EXCEPTION_STACK_OVERFLOW, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 0;
}

// A thread that ends disarmed must not keep the count up: every region of
// every other thread would take the slow look-up from then on. Called by
// the image's thread-end callback on every thread's end.
void OnThreadEnd() noexcept {
  if (AnyThreadDisarmed()) SetThreadDisarmed(false);
}
[[maybe_unused]] const bool thread_end_registered = RegisterThreadEnd(&OnThreadEnd);

}  // namespace

ForeignFunction stack_guard_detail::FunctionToCallSlowly(ForeignFunction fn) noexcept {
  const LastErrorKept kept;
  if (!ThreadPrepared()) PrepareThread();
  return RearmIfDisarmed() ? fn : RaiseStackOverflow;
}

void stack_guard_detail::RearmAfterOverflow() noexcept {
  const LastErrorKept kept;
  SetThreadDisarmed(RearmBelowCaller() == Rearm::kNoRoom);
}

void stack_guard_detail::RearmDisarmedThread() noexcept {
  const LastErrorKept kept;
  RearmIfDisarmed();
}

void stack_guard_detail::RearmMissingGuardPage() noexcept {
  const LastErrorKept kept;
  MEMORY_BASIC_INFORMATION stack;
  if (VirtualQuery(&stack, &stack, sizeof stack) == sizeof stack &&
      stack.AllocationBase != StackBottom()) {
    thread_block::Write(thread_block::kDeallocationStack, stack.AllocationBase);
  }
  // Where the stack is committed on demand (Windows), the place is only
  // reserved and the guard page is the lowest committed one above it.
  char* const place = StackBottom() + kStackGuarantee;
  MEMORY_BASIC_INFORMATION info;
  bool armed = false;
  if (VirtualQuery(place, &info, sizeof info) == sizeof info && info.State == MEM_RESERVE) {
    char* const committed = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    armed = VirtualQuery(committed, &info, sizeof info) == sizeof info &&
            info.State == MEM_COMMIT && (info.Protect & PAGE_GUARD) != 0;
  }
  if (!armed) SetThreadDisarmed(RearmBelowCaller() == Rearm::kNoRoom);
}

GuaranteeLookup stack_guard_detail::SetGuaranteeLookup(GuaranteeLookup lookup) noexcept {
  return __atomic_exchange_n(&guarantee_lookup, lookup, __ATOMIC_RELAXED);
}

void stack_guard_detail::ForgetMissingGuarantee() noexcept {
  __atomic_store_n(&StackGuardNoGuarantee, false, __ATOMIC_RELAXED);
}

long stack_guard_detail::DisarmedThreadCount() noexcept {
  return __atomic_load_n(&StackGuardDisarmedThreads, __ATOMIC_RELAXED);
}

bool RearmStackGuard() noexcept {
  const Rearm outcome = RearmBelowCaller();
  if (outcome != Rearm::kNoRoom) SetThreadDisarmed(false);
  return outcome == Rearm::kArmed;
}
