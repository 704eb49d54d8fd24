// Binding to libraries at run time.
#pragma once

#include <windows.h>

// Looks an export up by a UTF-16 name. GetProcAddress takes 8-bit names, so
// the name is converted to the system's ANSI code page first, as any other
// 8-bit text of the process would be. Null when the library has no such
// export or the name has no ANSI form.
FARPROC GetProcAddressW(HMODULE module, const wchar_t* name);

// Takes the current directory out of the search for libraries loaded by a
// bare name. A program started from a download folder would otherwise load
// whatever library of that name lies there. The program's own folder, the
// system folders and PATH still apply. Called once, early in start-up.
// Returns false where the system cannot do this (before Windows XP SP1).
bool RestrictLibrarySearch();
