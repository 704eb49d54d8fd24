// Paths of loaded modules and of files beside the running program.
#pragma once

#include <windows.h>

#include <string>

namespace common {

// The full path of a loaded module (nullptr: the program), of any length;
// "" when the module is unknown.
std::wstring ModulePath(HMODULE module);

// The folder of the running program, without a trailing separator.
std::wstring ProgramFolder();

// The full path of `name` in the running program's folder.
std::wstring BesideProgram(const std::wstring& name);

// The last component of a path.
std::wstring FileNameOf(const std::wstring& path);

}  // namespace common
