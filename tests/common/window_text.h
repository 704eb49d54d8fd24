// Text of a window that belongs to another process.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace common {

// WM_GETTEXT is marshalled across processes; GetWindowTextW does not reach
// every control of another process. Empty when the window did not answer
// within `timeout_ms` (or is gone), which is not the same as empty text.
std::optional<std::wstring> TextFromOutside(HWND window, DWORD timeout_ms = 5000);

}  // namespace common
