#include "runtime/dynlib.h"

#include <string>

FARPROC GetProcAddressW(HMODULE module, const wchar_t* name) {
  int size = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, &ansi[0], size, nullptr, nullptr);
  return GetProcAddress(module, ansi.c_str());
}

bool RestrictLibrarySearch() {
  // Looked up, not imported: the program still starts on systems older
  // than the function.
  using SetDllDirectoryWFn = BOOL(WINAPI*)(LPCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set_dll_directory = reinterpret_cast<SetDllDirectoryWFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
  if (set_dll_directory == nullptr) return false;
  // Any DLL directory takes the current directory's place in the search.
  // Windows also accepts an empty string for that, but Wine then keeps the
  // current directory; the program's own folder, searched first anyway,
  // works on both and adds nothing new to the search.
  std::wstring folder(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &folder[0], static_cast<DWORD>(folder.size()));
  if (length == 0 || length >= folder.size()) return false;
  folder.resize(folder.find_last_of(L"\\/", length) + 1);
  return set_dll_directory(folder.c_str()) != FALSE;
}
