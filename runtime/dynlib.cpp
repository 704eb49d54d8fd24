#include "runtime/dynlib.h"

#include <string>

namespace {

// Looked up, not imported: the program still starts on systems older than
// the function.
template <typename Fn>
Fn Kernel32Function(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// The modes that keep the loader from asking the user: no box for a
// missing or unreadable file, none for a critical error.
constexpr UINT kQuietModes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

}  // namespace

FARPROC GetProcAddressW(HMODULE module, const wchar_t* name) {
  int size = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, &ansi[0], size, nullptr, nullptr);
  return GetProcAddress(module, ansi.c_str());
}

bool TakeWorkingDirectoryOutOfSearch() {
  using SetDllDirectoryWFn = BOOL(WINAPI*)(LPCWSTR);
  auto set_dll_directory = Kernel32Function<SetDllDirectoryWFn>("SetDllDirectoryW");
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

LibrarySearch RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto set_default = Kernel32Function<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories");
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
    return LibrarySearch::kSafeDefault;
  }
  return TakeWorkingDirectoryOutOfSearch() ? LibrarySearch::kWithoutWorkingDirectory
                                           : LibrarySearch::kUnrestricted;
}

HMODULE LoadLibraryQuietly(const wchar_t* name) {
  return LoadLibraryQuietly(name, ErrorModeScope::kThread);
}

HMODULE LoadLibraryQuietly(const wchar_t* name, ErrorModeScope scope) {
  using SetThreadErrorModeFn = BOOL(WINAPI*)(DWORD, LPDWORD);
  auto set_thread_mode = scope == ErrorModeScope::kThread
                             ? Kernel32Function<SetThreadErrorModeFn>("SetThreadErrorMode")
                             : nullptr;
  DWORD previous = 0;
  // The mode the thread had, plus ours; the first call only reads it.
  if (set_thread_mode != nullptr && set_thread_mode(kQuietModes, &previous)) {
    set_thread_mode(previous | kQuietModes, nullptr);
    HMODULE module = LoadLibraryW(name);
    set_thread_mode(previous, nullptr);
    return module;
  }
  // The process-wide mode, set and put back the same way. SetErrorMode
  // returns the mode it replaces; there is nothing older to read it with.
  const UINT process_previous = SetErrorMode(kQuietModes);
  SetErrorMode(process_previous | kQuietModes);
  HMODULE module = LoadLibraryW(name);
  SetErrorMode(process_previous);
  return module;
}
