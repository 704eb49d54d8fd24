#pragma once

#include <string>

#include "tests/common/paths.h"

// Ostrevan.exe beside this test in the build's output folder.
inline std::wstring OstrevanPath() { return common::BesideProgram(L"Ostrevan.exe"); }
