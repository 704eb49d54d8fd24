// The TLS indices the program's own code uses, and how their values come
// back after foreign code ran.
//
// Any code in the process can TlsSetValue or TlsFree any index, so a library
// can write into, or free, a slot of ours: the region's, the stack guard's,
// or the one the C++ run-time's emulated thread-local storage keeps a
// thread's variables in (its exception state among them). The next use of
// such a slot by our code would read the library's data, or a null, and the
// next TlsAlloc anywhere in the process could hand a freed index out again.
// Around foreign code the caller notes the values (Note), puts back any that
// changed before our code reads them (RestoreValues, allocation-free and
// small enough for a handler on an exhausted stack), and takes back an
// index that was freed (Restore, which also puts the values back).
//
// Only the calling thread's values are kept: TlsFree also clears the slot on
// every other thread, and those values are gone.
#pragma once

#include <windows.h>

namespace thread_slots {

// How many indices the program may count as its own; each must be below the
// thread block's own 64, where a value is put back by one store.
constexpr int kOwnSlots = 4;
constexpr DWORD kBlockSlots = 64;

// Takes a TLS index with TlsAlloc and counts it as the program's own. Its
// result: TLS_OUT_OF_INDEXES when none is left. An index of 64 or more, or
// one past kOwnSlots, is still returned but not kept.
DWORD Take() noexcept;

// Counts an index that code of ours took in another way (the C++
// run-time's) as the program's own. False when it cannot be kept.
bool Adopt(DWORD index) noexcept;

// The calling thread's index of the C++ run-time's emulated thread-local
// storage: the slot that holds the array of this thread's variables, found
// by the address of a variable of this unit's in it. TLS_OUT_OF_INDEXES
// where no slot holds it (a toolchain with native thread-local storage).
DWORD FindEmulatedTlsIndex() noexcept;

// The indices counted so far, in the order they were counted.
int OwnCount() noexcept;
DWORD OwnIndex(int i) noexcept;

// The calling thread's values of the own slots at one moment.
struct Noted {
  int count;
  DWORD index[kOwnSlots];
  void* value[kOwnSlots];
};

Noted Note() noexcept;

// Puts back every noted value that changed. Calls nothing.
void RestoreValues(const Noted& noted) noexcept;

// Takes back any own index that was freed, then puts back the values. The
// thread's last error is kept.
void Restore(const Noted& noted) noexcept;

}  // namespace thread_slots
