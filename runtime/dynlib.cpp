#include "runtime/dynlib.h"

#include <cwctype>
#include <string>

#include "runtime/system_function.h"

namespace {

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

namespace {

// The running program's folder with its trailing separator; "" when the
// program's path cannot be read.
std::wstring ProgramFolderWithSeparator() {
  std::wstring folder(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &folder[0], static_cast<DWORD>(folder.size()));
  if (length == 0 || length >= folder.size()) return {};
  folder.resize(folder.find_last_of(L"\\/", length) + 1);
  return folder;
}

// Runs `load` with the loader's error boxes off in `scope`, and puts the
// previous mode back without losing the load's own error code.
template <typename Load>
HMODULE Quietly(ErrorModeScope scope, Load load) {
  using SetThreadErrorModeFn = BOOL(WINAPI*)(DWORD, LPDWORD);
  auto set_thread_mode = scope == ErrorModeScope::kThread
                             ? SystemFunction<SetThreadErrorModeFn>("SetThreadErrorMode")
                             : nullptr;
  DWORD previous = 0;
  // The mode the thread had, plus ours; the first call only reads it.
  if (set_thread_mode != nullptr && set_thread_mode(kQuietModes, &previous)) {
    set_thread_mode(previous | kQuietModes, nullptr);
    HMODULE module = load();
    const DWORD error = GetLastError();
    set_thread_mode(previous, nullptr);
    SetLastError(error);
    return module;
  }
  // The process-wide mode, set and put back the same way. SetErrorMode
  // returns the mode it replaces; there is nothing older to read it with.
  const UINT process_previous = SetErrorMode(kQuietModes);
  SetErrorMode(process_previous | kQuietModes);
  HMODULE module = load();
  const DWORD error = GetLastError();
  SetErrorMode(process_previous);
  SetLastError(error);
  return module;
}

}  // namespace

bool TakeWorkingDirectoryOutOfSearch() {
  return TakeWorkingDirectoryOutOfSearch(SystemFunction<SetDllDirectoryWFn>("SetDllDirectoryW"));
}

bool TakeWorkingDirectoryOutOfSearch(SetDllDirectoryWFn set_dll_directory) {
  if (set_dll_directory == nullptr) return false;
  // Any DLL directory takes the current directory's place in the search.
  // Windows also accepts an empty string for that, but Wine then keeps the
  // current directory; the program's own folder, searched first anyway,
  // works on both and adds nothing new to the search.
  const std::wstring folder = ProgramFolderWithSeparator();
  if (folder.empty()) return false;
  return set_dll_directory(folder.c_str()) != FALSE;
}

LibrarySearch RestrictLibrarySearch() {
  return RestrictLibrarySearch(
      SystemFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories"),
      SystemFunction<SetDllDirectoryWFn>("SetDllDirectoryW"));
}

LibrarySearch RestrictLibrarySearch(SetDefaultDllDirectoriesFn set_default,
                                    SetDllDirectoryWFn set_dll_directory) {
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
    return LibrarySearch::kSafeDefault;
  }
  return TakeWorkingDirectoryOutOfSearch(set_dll_directory)
             ? LibrarySearch::kWithoutWorkingDirectory
             : LibrarySearch::kUnrestricted;
}

std::wstring PathBesideProgram(const wchar_t* name) {
  const std::wstring folder = ProgramFolderWithSeparator();
  return folder.empty() ? folder : folder + name;
}

ExactLoad ExactLoadOfThisSystem() {
  // The explicit search flags came with the same update as AddDllDirectory;
  // a system without it refuses them as an invalid parameter.
  using AddDllDirectoryFn = void*(WINAPI*)(PCWSTR);
  return SystemFunction<AddDllDirectoryFn>("AddDllDirectory") != nullptr
             ? ExactLoad::kSearchFlags
             : ExactLoad::kAlteredSearchPath;
}

HMODULE LoadLibraryAt(const std::wstring& path) {
  return LoadLibraryAt(path, ExactLoadOfThisSystem());
}

HMODULE LoadLibraryAt(const std::wstring& path, ExactLoad how) {
  // The bare name would take whatever module of that name is loaded
  // already, and the process's search as a library last left it.
  const DWORD flags = how == ExactLoad::kSearchFlags
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  HMODULE module = Quietly(ErrorModeScope::kThread,
                           [&] { return LoadLibraryExW(path.c_str(), nullptr, flags); });
  if (module == nullptr || IsModuleAt(module, path)) return module;
  FreeLibrary(module);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

bool IsModuleAt(HMODULE module, const std::wstring& path) {
  std::wstring loaded(32768, L'\0');
  DWORD length = GetModuleFileNameW(module, &loaded[0], static_cast<DWORD>(loaded.size()));
  if (length == 0 || length >= loaded.size()) return false;
  if (length != path.size()) return false;
  // By letters alone, as the file system compares names; CompareStringOrdinal
  // would be the system's way, but Windows 2000 and XP lack it.
  for (DWORD i = 0; i < length; ++i) {
    if (std::towupper(loaded[i]) != std::towupper(path[i])) return false;
  }
  return true;
}

std::wstring SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring line = L"error " + std::to_wstring(error) + L":";
  if (length != 0 && text != nullptr) {
    std::wstring message(text, length);
    LocalFree(text);
    // The system's texts end in a line break, some have one inside.
    for (wchar_t& c : message)
      if (c == L'\r' || c == L'\n') c = L' ';
    message.erase(message.find_last_not_of(L' ') + 1);
    if (!message.empty()) line += L" " + message;
  }
  return line;
}

HMODULE LoadLibraryQuietly(const wchar_t* name) {
  return LoadLibraryQuietly(name, ErrorModeScope::kThread);
}

HMODULE LoadLibraryQuietly(const wchar_t* name, ErrorModeScope scope) {
  return Quietly(scope, [name] { return LoadLibraryW(name); });
}
