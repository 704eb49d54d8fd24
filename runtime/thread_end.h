// Work to do on the ending thread whenever a thread of the process ends.
//
// The image gets one thread callback from the loader (the C run-time's TLS
// callback table); every unit that needs a thread's end registers here
// instead of placing an entry of its own, so the table holds one entry.
#pragma once

// Runs on the ending thread, with the loader's lock held: it may not wait
// for another thread, load a library or send a message to another
// thread's window. Must not throw.
using ThreadEndCallback = void (*)() noexcept;

// Adds `callback`; from then on it runs at every thread's end, after the
// callbacks registered before it. Safe from any thread and during static
// initialisation. False when the few places are taken (kThreadEndCallbacks):
// the callback then never runs.
bool RegisterThreadEnd(ThreadEndCallback callback) noexcept;

constexpr int kThreadEndCallbacks = 4;
