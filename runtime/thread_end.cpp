#include "runtime/thread_end.h"

#include <windows.h>

#include <atomic>

namespace {

// Constant-initialised, so a registration from another unit's static
// initialisation finds them ready. A place taken but not yet filled reads
// null and is skipped.
std::atomic<ThreadEndCallback> callbacks[kThreadEndCallbacks] = {};
std::atomic<int> taken{0};

void NTAPI ThreadDetached(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH) return;
  const int count = taken.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kThreadEndCallbacks; ++i) {
    if (ThreadEndCallback callback = callbacks[i].load(std::memory_order_acquire)) callback();
  }
}

}  // namespace

bool RegisterThreadEnd(ThreadEndCallback callback) noexcept {
  if (callback == nullptr) return false;
  const int place = taken.fetch_add(1, std::memory_order_acq_rel);
  if (place >= kThreadEndCallbacks) return false;
  callbacks[place].store(callback, std::memory_order_release);
  return true;
}

// The C run-time's start-up support brackets the image's thread callbacks
// between its .CRT$XLA and .CRT$XLZ sections. Windows 5.0 already runs them.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK thread_end_callback = &ThreadDetached;
