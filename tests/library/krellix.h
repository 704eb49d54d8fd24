// Where the tests find the library and how they tell its image apart.
#pragma once
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <string>

namespace krellix {

// The name the host loads it by; the tests load it the same way, so the
// loader's search finds the copy beside the test executables.
inline constexpr wchar_t kFileName[] = L"Krellix_div0.DLL";

// Full path of a file in the folder of the running executable.
inline std::wstring BesideExecutable(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

// Image-help takes ANSI paths.
inline std::string Narrow(const std::wstring& s) {
  int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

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
