#pragma once

#include <windows.h>

#include <string>

// Ostrevan.exe beside this test in the build's output folder.
inline std::wstring OstrevanPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L"\\/") + 1) + L"Ostrevan.exe";
}
