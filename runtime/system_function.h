// A function of the system's kernel looked up at run time rather than
// imported: the image still loads on a system older than the function, and
// the caller decides what to do without it.
#pragma once

#include <windows.h>

// The kernel32 export `name` as a `Fn`, or null where the system lacks it.
// `Fn` must be the export's own type: nothing checks it.
template <typename Fn>
Fn SystemFunction(const char* name) noexcept {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}
