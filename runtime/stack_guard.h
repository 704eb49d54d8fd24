// The stack's guard page, as the protected region needs it.
//
// A stack overflow is an exception like any other only while the stack has
// a guard page with room below it for the dispatcher. The region keeps it
// that way:
//   - Each thread is prepared before its first region runs foreign code:
//     it gets a stack guarantee of kStackGuarantee bytes, and when its
//     stack is committed to the bottom with the guard page on the last
//     usable page (Wine, both editions), the guard moves up to leave that
//     much below it; otherwise the dispatcher finds about one page there,
//     too little to dispatch the overflow (64-bit Wine 8 and 32-bit Wine 10
//     end the thread or the process). Where the stack is committed on
//     demand (Windows) the guarantee alone moves the overflow point and the
//     guard page is left where it is. A system without stack guarantees
//     (32-bit Windows before Vista and Server 2003 SP1) prepares nothing.
//   - After a stack overflow the region puts the guard page back where it
//     leaves the guaranteed room below it. When it caught the overflow too
//     close to that place, the thread is disarmed, and the next region
//     entry, region exit or C++ exception leaving a region with room
//     re-arms it; a region entered without room raises a stack overflow
//     inside itself instead of running foreign code with no guard page
//     under it.
//   - After each call of foreign code the guard page is where the region
//     wants it: code that caught an overflow of its own, or took PAGE_GUARD
//     off its stack, leaves none, and the next overflow would end the
//     thread. The region puts it back, or, with no room for it there,
//     disarms the thread as after an overflow.
//   - The check after a normal return is gated by time. Foreign code can
//     change its stack's protection only by entering the kernel (a
//     VirtualProtect, or a guard-page fault that its own handler takes), and
//     under Wine the cheapest such entry costs several times a VirtualQuery.
//     So the region's frame reads the time-stamp counter before and after
//     the call and makes the thorough check (CheckGuardPageAfterForeignCode)
//     only when the call took at least StackGuardGateTicks: half the cheapest
//     VirtualQuery seen, measured when a thread is prepared
//     (the least over every prepared thread). A shorter call entered no
//     kernel and changed nothing. On a processor without an invariant
//     time-stamp counter (CPUID 0x80000007, EDX bit 8) ticks are no measure
//     of time, and every call is checked. The faults and C++ exceptions that
//     leave a region are checked whatever they took.
//     Its blind spot: another thread of the process that changes this
//     thread's stack protection while a call shorter than the gate runs.
//     And code that runs outside any region (a library's DllMain, at its load
//     and at its release) is seen by no gate: whoever runs such code calls
//     CheckStackGuard() after it.
// A disarmed thread that ends stops counting through the image's
// thread-detach callback. The checks a region makes on its normal path are
// loads of a few fields of the thread's own block and of two process-wide
// words, and two reads of the time-stamp counter.
#pragma once

#include <windows.h>

#include <cstdint>

#include "runtime/stack_guard.inc"
#include "runtime/thread_block.h"

// What a region calls: no arguments, a 32-bit result, cdecl.
using ForeignFunction = int(__cdecl*)();

namespace stack_guard_detail {

// What the region's frames and the benchmark's floors read too, by their
// C names. Defined inline, so that every unit reads them directly rather
// than through a pointer to an import.
extern "C" {

// Threads whose guard page is gone with no room yet to put it back (the
// disarmed threads): every region of such a thread tries again, and one
// entered without room refuses to run foreign code.
inline LONG StackGuardDisarmedThreads = 0;

// The time gate: a call of foreign code that took fewer time-stamp ticks
// than this entered no kernel. Half the cheapest VirtualQuery a prepared
// thread measured; 0 (every call is checked) until one has, and for good
// on a processor whose counter is not invariant.
inline uint32_t StackGuardGateTicks = 0;

// Set once the system is seen to have no SetThreadStackGuarantee: then no
// thread can be prepared, and the block's guarantee field belongs to
// something else.
inline bool StackGuardNoGuarantee = false;
}

#if defined(__i386__) || defined(__x86_64__)
inline uint64_t Ticks() noexcept { return __builtin_ia32_rdtsc(); }
#else
#error "No time-stamp counter is known for this processor: the time gate needs one"
#endif

// The stack guarantee a region gives its thread (stack_guard.inc, which the
// region's frames read too).
constexpr ULONG kStackGuarantee = STACK_GUARANTEE;

#if defined(__i386__)
// The x86 image declares Windows 5.0, which has no stack guarantee.
constexpr bool kGuaranteeMayBeMissing = true;
#elif defined(__x86_64__)
// Every x86_64 Windows has one (they start from Server 2003 SP1).
constexpr bool kGuaranteeMayBeMissing = false;
#else
#error "Whether this processor's first Windows keeps stack guarantees is not known"
#endif

inline bool NoStackGuarantee() noexcept {
  return kGuaranteeMayBeMissing && __atomic_load_n(&StackGuardNoGuarantee, __ATOMIC_RELAXED);
}

// The calling thread has its guarantee, or can have none.
inline bool ThreadPrepared() noexcept {
  const bool guaranteed = thread_block::GuaranteedStackBytes() >= kStackGuarantee;
  if constexpr (kGuaranteeMayBeMissing) return guaranteed || NoStackGuarantee();
  return guaranteed;
}

// The calling thread's stack, from its own block: the low end of its
// reservation and its top.
inline char* StackBottom() noexcept { return thread_block::DeallocationStack(); }
inline char* StackTop() noexcept { return thread_block::StackBase(); }

// The room the guarantee takes must leave a stack worth guarding: on a
// smaller one the thread keeps the system's own guard.
constexpr uintptr_t kSmallestPreparedStack = 4 * kStackGuarantee;

inline bool AnyThreadDisarmed() noexcept {
  return __atomic_load_n(&StackGuardDisarmedThreads, __ATOMIC_RELAXED) != 0;
}

// What the region calls instead of `fn`: fn itself, or, when the thread is
// disarmed with no room to re-arm here, a function that raises the stack
// overflow fn would risk. A thread's first region prepares it.
ForeignFunction FunctionToCallSlowly(ForeignFunction fn) noexcept;
inline ForeignFunction FunctionToCall(ForeignFunction fn) noexcept {
  if (__builtin_expect(!ThreadPrepared() || AnyThreadDisarmed(), 0))
    return FunctionToCallSlowly(fn);
  return fn;
}

// Foreign code returned, the region took an exception other than a stack
// overflow, or a C++ exception is leaving the region: the code may have
// caught an overflow of its own, which consumed the guard page, or taken
// PAGE_GUARD off its stack. On a prepared thread the guard page belongs
// kStackGuarantee above the stack's low end (a guarantee the foreign code
// raised does not move it: that would leave every later region without
// room); the check reads a few fields of the thread's block and makes one
// VirtualQuery of that page. When the page is not guarded the slow path puts
// it back, or, with no room for it here, disarms the thread. The same query
// tells whether the block's low end of the stack (DeallocationStack) is
// still the stack's own: a library that switched stacks may have left it
// elsewhere, and the system reads it to tell an overflow from another
// guard-page fault; the slow path puts it back from the stack's real
// allocation. The thread's last error is kept.
void RearmMissingGuardPage() noexcept;
inline void CheckGuardPageAfterForeignCode() noexcept {
  if (NoStackGuarantee()) return;
  if (__builtin_expect(thread_block::GuaranteedStackBytes() < kStackGuarantee, 0)) return;
  char* const bottom = StackBottom();
  if (__builtin_expect(static_cast<uintptr_t>(StackTop() - bottom) < kSmallestPreparedStack, 0))
    return;
  char* const place = bottom + kStackGuarantee;
  MEMORY_BASIC_INFORMATION info;
  if (__builtin_expect(VirtualQuery(place, &info, sizeof info) == sizeof info &&
                           info.AllocationBase == bottom && info.State == MEM_COMMIT &&
                           (info.Protect & PAGE_GUARD) != 0,
                       1))
    return;
  RearmMissingGuardPage();
}

// The region took a stack-overflow exception and is back in its caller's
// frame: puts the guard page back, or disarms the thread.
void RearmAfterOverflow() noexcept;

// The region returned normally, or a C++ exception is leaving it: a deeper
// overflow may have left this thread disarmed, and this may be the first
// place with room to re-arm; and the foreign code may have taken the guard
// page. The thread's last error is kept.
void RearmDisarmedThread() noexcept;
inline void RearmOnExit() noexcept {
  if (__builtin_expect(AnyThreadDisarmed(), 0)) RearmDisarmedThread();
  CheckGuardPageAfterForeignCode();
}

// The look-up a thread's preparation makes of SetThreadStackGuarantee: null
// where the system has none. Tests put in one that finds none, as a 32-bit
// Windows before Vista would; each call returns the look-up it replaces.
// ForgetMissingGuarantee undoes what a look-up that found none noted.
using SetGuaranteeFunction = BOOL(WINAPI*)(PULONG);
using GuaranteeLookup = SetGuaranteeFunction (*)();
GuaranteeLookup SetGuaranteeLookup(GuaranteeLookup lookup) noexcept;
void ForgetMissingGuarantee() noexcept;

// For tests: how many threads are disarmed.
long DisarmedThreadCount() noexcept;

}  // namespace stack_guard_detail

// The thorough check a region makes after foreign code, for code that runs
// outside any region on this thread (a library's DllMain, run by
// LoadLibrary and FreeLibrary): if that code took the guard page, it goes
// back, or the thread is disarmed until there is room. Costs one
// VirtualQuery; the thread's last error is kept.
inline void CheckStackGuard() noexcept { stack_guard_detail::RearmOnExit(); }

// Puts the guard page back below the caller, leaving the thread's guaranteed
// stack bytes below it (at the low end of the committed stack when there is
// no guarantee), so that the next overflow raises a stack-overflow exception
// again instead of ending the thread. The region calls it after a stack
// overflow it caught; it is safe to call at any time. Returns false when
// there was nothing to re-arm (a guard page is already in place) or no room
// for one.
bool RearmStackGuard() noexcept;
