// Where the tests find the library and how they tell its image apart.
#pragma once
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <string>

#include "krellix_file_name.h"

namespace krellix {

// The name the host loads it by; the tests load it the same way, so the
// loader's search finds the copy beside the test executables.
inline constexpr wchar_t kFileName[] = KRELLIX_FILE_NAME;

// The address range a loaded module occupies, from its own header.
struct ImageSpan {
  const BYTE* base = nullptr;
  SIZE_T size = 0;
  bool Contains(const void* p) const {
    auto* b = static_cast<const BYTE*>(p);
    return base != nullptr && b >= base && b < base + size;
  }
};

inline ImageSpan SpanOf(HMODULE module) {
  MODULEINFO info{};
  if (!GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) return {};
  return {static_cast<const BYTE*>(info.lpBaseOfDll), info.SizeOfImage};
}

}  // namespace krellix
