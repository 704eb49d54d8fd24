// Fiber-local indices that code loaded for a while leaves taken.
//
// A library can take a fiber-local index with a callback (FlsAlloc) and
// give it a value on the calling thread: the system runs the callback with
// that value when the thread ends, at the program's exit too, and when the
// index is freed. Once the library is released the callback lies in
// unmapped memory. The system tells no one an index's callback, so the
// indices are told apart by when they were taken: those free before the
// library was loaded and taken after its release are taken to be its own
// (or its helpers'), and their value on the calling thread is set to null,
// for which no callback runs. The index stays taken: freeing it would run
// its callback for every other thread that holds a value in it.
#pragma once

#include <windows.h>

namespace fiber_slots {

// How many of the lowest free indices are noted: a library that takes more
// leaves the ones past them as they are.
constexpr int kWatched = 64;

// Room for the free indices up to the highest of kWatched: a library may
// have freed indices below them too.
struct Free {
  int count;
  DWORD index[2 * kWatched];
};

// The lowest free fiber-local indices of the process, up to kWatched of
// them; none where the system has no fiber-local storage. Each is taken
// without a callback and given back.
Free NoteFree() noexcept;

// Sets to null, on the calling thread, the value of every index of
// `before` that is taken now. Returns how many there were. The thread's last
// error is kept.
int ClearTakenSince(const Free& before) noexcept;

}  // namespace fiber_slots
