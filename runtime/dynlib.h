// Binding to libraries at run time.
#pragma once

#include <windows.h>

// Looks an export up by a UTF-16 name. GetProcAddress takes 8-bit names, so
// the name is converted to the system's ANSI code page first, as any other
// 8-bit text of the process would be. Null when the library has no such
// export or the name has no ANSI form.
FARPROC GetProcAddressW(HMODULE module, const wchar_t* name);

// How a library loaded by a bare name is searched for, once restricted.
enum class LibrarySearch {
  // The system's safe default: the program's own folder, the system folder
  // and folders added on purpose; never the working directory or PATH.
  kSafeDefault,
  // The older systems' order without the working directory: the program's
  // folder, the system folders, the Windows folder and PATH.
  kWithoutWorkingDirectory,
  // Neither is available (before Windows XP SP1): the system's own order.
  kUnrestricted,
};

// Restricts the search for libraries loaded by a bare name for the whole
// process: the safe default where the system has it (Windows 8 and later,
// Windows 7 and Vista with KB2533623), else the working directory taken out.
// A program started from a download folder, or with a writable folder on
// PATH, would otherwise load whatever library of that name lies there.
// Called once, early in start-up; the safe default cannot be undone.
LibrarySearch RestrictLibrarySearch();

// The fallback alone: takes the working directory out of the search and
// leaves the rest of the system's order. False where the system cannot.
bool TakeWorkingDirectoryOutOfSearch();

// Which error mode a quiet load sets: the calling thread's where the
// system has one (Windows 7 and later), else the process's.
enum class ErrorModeScope { kThread, kProcess };

// LoadLibraryW with the system's own error boxes off while it runs: a bad
// or incomplete library then fails the load instead of stopping the program
// in a box of the loader's. The previous mode is back before this returns.
HMODULE LoadLibraryQuietly(const wchar_t* name);
// The same with the scope chosen; kThread falls back to kProcess where the
// system has no per-thread mode.
HMODULE LoadLibraryQuietly(const wchar_t* name, ErrorModeScope scope);
