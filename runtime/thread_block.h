// The calling thread's own block (the TEB), read through the segment
// register the system points at it: FS on i386, GS on x86_64. The fields
// the run-time reads are named here, once per processor; the code that
// reads them does not know where they are.
//
// Reads go by hand rather than through the headers' NtCurrentTeb and
// NT_TIB: the accessors trip GCC's array-bounds check, and the fields past
// the TIB are not in the headers at all. Every read is one load from the
// thread's block, which no code below the run-time can move.
#pragma once

#include <windows.h>

#include <cstddef>

namespace thread_block {

// The offsets, per processor, in the one place the assembly reads too.
#if defined(__i386__)
#include "runtime/thread_block_i386.inc"
#elif defined(__x86_64__)
#include "runtime/thread_block_x86_64.inc"
#else
#error "The thread block's fields are not known for this processor"
#endif

// Its TIB's StackBase: the stack's upper end.
constexpr std::size_t kStackBase = TEB_STACK_BASE;
// Its TIB's StackLimit: the lowest committed address. The system moves it
// only as it commits the stack, not when code changes a page's protection.
constexpr std::size_t kStackLimit = TEB_STACK_LIMIT;
// The low end of the stack's reservation (DeallocationStack).
constexpr std::size_t kDeallocationStack = TEB_DEALLOCATION_STACK;
// The 64 TLS slots of the block itself (TlsSlots).
constexpr std::size_t kTlsSlots = TEB_TLS_SLOTS;
// The bytes SetThreadStackGuarantee keeps for the thread
// (GuaranteedStackBytes). Read on a system without that function, the
// field belongs to something else.
constexpr std::size_t kGuaranteedStackBytes = TEB_GUARANTEED_STACK_BYTES;

// The field at kOffset of the calling thread's block, of type T (a 32-bit
// value or a pointer): one load with the offset in the instruction.
template <class T, std::size_t kOffset>
inline T Read() noexcept {
  static_assert(sizeof(T) == 4 || sizeof(T) == sizeof(void*), "a word of the thread block");
  T value;
#if defined(__i386__)
  __asm__("movl %%fs:%c1, %0" : "=r"(value) : "i"(kOffset));
#elif defined(__x86_64__)
  if constexpr (sizeof(T) == 8) {
    __asm__("movq %%gs:%c1, %0" : "=r"(value) : "i"(kOffset));
  } else {
    __asm__("movl %%gs:%c1, %0" : "=r"(value) : "i"(kOffset));
  }
#else
#error "The thread block's segment is not known for this processor"
#endif
  return value;
}

// The pointer in the field at `offset` of the calling thread's block (a TLS
// slot whose place is known only at run time).
inline void* ReadAt(std::size_t offset) noexcept {
  void* value;
#if defined(__i386__)
  __asm__ __volatile__("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset) : "memory");
#elif defined(__x86_64__)
  __asm__ __volatile__("movq %%gs:(%1), %0" : "=r"(value) : "r"(offset) : "memory");
#else
#error "The thread block's segment is not known for this processor"
#endif
  return value;
}

// Stores a pointer in the field at `offset` of the calling thread's block
// (a TLS slot whose place is known only at run time).
inline void Write(std::size_t offset, void* value) noexcept {
#if defined(__i386__)
  __asm__ __volatile__("movl %0, %%fs:(%1)" : : "r"(value), "r"(offset) : "memory");
#elif defined(__x86_64__)
  __asm__ __volatile__("movq %0, %%gs:(%1)" : : "r"(value), "r"(offset) : "memory");
#else
#error "The thread block's segment is not known for this processor"
#endif
}

// The stack's upper end.
inline char* StackBase() noexcept { return Read<char*, kStackBase>(); }
// The lowest committed address, as the system last moved it.
inline char* StackLimit() noexcept { return Read<char*, kStackLimit>(); }
// The low end of the stack's reservation.
inline char* DeallocationStack() noexcept { return Read<char*, kDeallocationStack>(); }
// The thread's guaranteed stack bytes, as SetThreadStackGuarantee set them.
inline ULONG GuaranteedStackBytes() noexcept { return Read<ULONG, kGuaranteedStackBytes>(); }

// The stack's bounds as the block records them. Any code on the thread can
// write these fields, and the system trusts them: its dispatcher refuses
// every handler whose frame lies outside [StackLimit, StackBase], and it
// tells an overflow from another guard-page fault by DeallocationStack. So
// whoever runs foreign code notes them first, while they are still the
// thread's own, and puts back what the code changed. The frames of the
// region read this layout by the offsets in <processor>_frame.inc.
struct StackBounds {
  char* base;
  char* limit;
  char* deallocation;
};

inline StackBounds NoteStackBounds() noexcept {
  return {StackBase(), StackLimit(), DeallocationStack()};
}

// Puts back each bound that `noted` contradicts. StackLimit is the one that
// moves by right: the system lowers it as the stack grows, so a lower value
// inside the reservation stands; one above the noted (the committed low end
// never rises) or below the reservation does not.
inline void PutBackStackBounds(const StackBounds& noted) noexcept {
  if (StackBase() != noted.base) Write(kStackBase, noted.base);
  if (DeallocationStack() != noted.deallocation) Write(kDeallocationStack, noted.deallocation);
  char* const limit = StackLimit();
  if (limit > noted.limit || limit < noted.deallocation) Write(kStackLimit, noted.limit);
}

}  // namespace thread_block
