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
//     (x86 before Windows Vista and Server 2003 SP1) prepares nothing.
//   - After a stack overflow the region puts the guard page back where it
//     leaves the guaranteed room below it. When it caught the overflow too
//     close to that place, the thread is marked, and the next region entry,
//     region exit or C++ exception leaving a region with room does it; a
//     region entered without room raises a stack overflow inside itself
//     instead of running foreign code with no guard page under it.
//   - After each call of foreign code the guard page is where the region
//     wants it: code that caught an overflow of its own, or took PAGE_GUARD
//     off its stack, leaves none, and the next overflow would end the
//     thread. The region puts it back, or, with no room for it there, marks
//     the thread as after an overflow.
// A marked thread that ends is unmarked by the image's thread-detach
// callback. The checks a region makes on its normal path are loads of a few
// fields of the thread's own block and of a process-wide count, and one
// VirtualQuery of the page where the guard belongs.
#pragma once

#include <windows.h>

#include <cstdint>

// What a region calls: no arguments, a 32-bit result, cdecl.
using GuardedFunction = int(__cdecl*)();

namespace stack_guard_detail {

// Threads marked because their guard page is missing.
extern LONG unarmed_threads;

// The stack guarantee a region gives its thread: room for the dispatcher,
// the region's handler and the unwind after an overflow.
constexpr ULONG kStackGuarantee = 64 * 1024;

// The calling thread's guaranteed stack bytes, from its own block (the
// field SetThreadStackGuarantee sets).
inline ULONG GuaranteedStackBytes() noexcept {
  ULONG bytes;
#if defined(__x86_64__)
  __asm__("movl %%gs:0x1748, %0" : "=r"(bytes));
#else
  __asm__("movl %%fs:0xF78, %0" : "=r"(bytes));
#endif
  return bytes;
}

#if defined(__x86_64__)
inline bool ThreadPrepared() noexcept { return GuaranteedStackBytes() >= kStackGuarantee; }
#else
// Set once the system is seen to have no SetThreadStackGuarantee: then no
// thread can be prepared, and the field above belongs to something else.
extern bool no_stack_guarantee;
inline bool ThreadPrepared() noexcept {
  return GuaranteedStackBytes() >= kStackGuarantee ||
         __atomic_load_n(&no_stack_guarantee, __ATOMIC_RELAXED);
}
#endif

// The calling thread's stack, from its own block: the low end of its
// reservation and its top.
inline char* StackBottom() noexcept {
  char* bottom;
#if defined(__x86_64__)
  __asm__("movq %%gs:0x1478, %0" : "=r"(bottom));
#else
  __asm__("movl %%fs:0xE0C, %0" : "=r"(bottom));
#endif
  return bottom;
}
inline char* StackTop() noexcept {
  char* top;
#if defined(__x86_64__)
  __asm__("movq %%gs:8, %0" : "=r"(top));
#else
  __asm__("movl %%fs:4, %0" : "=r"(top));
#endif
  return top;
}

// The room the guarantee takes must leave a stack worth guarding: on a
// smaller one the thread keeps the system's own guard.
constexpr uintptr_t kSmallestPreparedStack = 4 * kStackGuarantee;

inline bool AnyThreadUnarmed() noexcept {
  return __atomic_load_n(&unarmed_threads, __ATOMIC_RELAXED) != 0;
}

// What the region calls instead of `fn`: fn itself, or, when the thread has
// no guard page and no room to put one back, a function that raises the
// stack overflow fn would risk.
GuardedFunction EnterSlow(GuardedFunction fn) noexcept;
inline GuardedFunction OnEntry(GuardedFunction fn) noexcept {
  if (__builtin_expect(!ThreadPrepared() || AnyThreadUnarmed(), 0)) return EnterSlow(fn);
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
// it back, or, with no room for it here, marks the thread. The thread's last
// error is kept.
void GuardMissing() noexcept;
inline void AfterForeignCode() noexcept {
#if !defined(__x86_64__)
  if (__atomic_load_n(&no_stack_guarantee, __ATOMIC_RELAXED)) return;
#endif
  if (__builtin_expect(GuaranteedStackBytes() < kStackGuarantee, 0)) return;
  char* const bottom = StackBottom();
  if (__builtin_expect(static_cast<uintptr_t>(StackTop() - bottom) < kSmallestPreparedStack, 0))
    return;
  char* const place = bottom + kStackGuarantee;
  MEMORY_BASIC_INFORMATION info;
  if (__builtin_expect(VirtualQuery(place, &info, sizeof info) == sizeof info &&
                           info.State == MEM_COMMIT && (info.Protect & PAGE_GUARD) != 0,
                       1))
    return;
  GuardMissing();
}

// The region took a stack-overflow exception and is back in its caller's
// frame.
void AfterOverflow() noexcept;

// The region returned normally, or a C++ exception is leaving it: a deeper
// overflow may have left this thread marked, and this may be the first
// place with room to re-arm; and the foreign code may have taken the guard
// page. The thread's last error is kept.
void RetrySlow() noexcept;
inline void Retry() noexcept {
  if (__builtin_expect(AnyThreadUnarmed(), 0)) RetrySlow();
  AfterForeignCode();
}

// For tests: how many threads are marked.
long UnarmedThreadCount() noexcept;

}  // namespace stack_guard_detail

// Puts the guard page back below the caller, leaving the thread's guaranteed
// stack bytes below it (at the low end of the committed stack when there is
// no guarantee), so that the next overflow raises a stack-overflow exception
// again instead of ending the thread. The region calls it after a stack
// overflow it caught; it is safe to call at any time. Returns false when
// there was nothing to re-arm (a guard page is already in place) or no room
// for one.
bool RearmStackGuard() noexcept;
