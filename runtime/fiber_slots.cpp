#include "runtime/fiber_slots.h"

#include "runtime/system_function.h"

namespace {

// Looked up at run time: the x86 image runs on systems before Vista, which
// have no fiber-local storage.
struct FiberFunctions {
  DWORD(WINAPI* alloc)(PFLS_CALLBACK_FUNCTION);
  BOOL(WINAPI* free)(DWORD);
  BOOL(WINAPI* set)(DWORD, PVOID);
  bool present() const noexcept { return alloc != nullptr && free != nullptr && set != nullptr; }
};

const FiberFunctions& Fiber() noexcept {
  static const FiberFunctions functions = {
      SystemFunction<DWORD(WINAPI*)(PFLS_CALLBACK_FUNCTION)>("FlsAlloc"),
      SystemFunction<BOOL(WINAPI*)(DWORD)>("FlsFree"),
      SystemFunction<BOOL(WINAPI*)(DWORD, PVOID)>("FlsSetValue"),
  };
  return functions;
}

// The system hands out the lowest free index first: taking indices one by
// one gives the free ones in order. Takes until `limit` are taken or one
// is above `highest`; gives every one back.
fiber_slots::Free TakeFree(DWORD highest, int limit) noexcept {
  fiber_slots::Free free;
  free.count = 0;
  const FiberFunctions& fiber = Fiber();
  if (!fiber.present()) return free;
  while (free.count < limit) {
    const DWORD index = fiber.alloc(nullptr);
    if (index == FLS_OUT_OF_INDEXES) break;
    if (index > highest) {
      fiber.free(index);
      break;
    }
    free.index[free.count++] = index;
  }
  for (int i = 0; i < free.count; ++i) fiber.free(free.index[i]);
  return free;
}

}  // namespace

fiber_slots::Free fiber_slots::NoteFree() noexcept {
  const DWORD error = GetLastError();
  const Free free = TakeFree(FLS_OUT_OF_INDEXES - 1, kWatched);
  SetLastError(error);
  return free;
}

int fiber_slots::ClearTakenSince(const Free& before) noexcept {
  if (before.count == 0) return 0;
  const DWORD error = GetLastError();
  DWORD highest = 0;
  for (int i = 0; i < before.count; ++i) {
    if (before.index[i] > highest) highest = before.index[i];
  }
  const Free now = TakeFree(highest, 2 * kWatched);
  int cleared = 0;
  for (int i = 0; i < before.count; ++i) {
    bool still_free = false;
    for (int j = 0; j < now.count && !still_free; ++j) still_free = now.index[j] == before.index[i];
    if (still_free) continue;
    Fiber().set(before.index[i], nullptr);
    ++cleared;
  }
  SetLastError(error);
  return cleared;
}
