// The windows of another process: finding one, reading its text.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace common {

// The first visible top-level window of process `pid` (of class
// `window_class` when one is given), in the system's Z order; null when it
// has none, or none yet.
HWND VisibleWindowOf(DWORD pid, const wchar_t* window_class = nullptr);

// WM_GETTEXT is marshalled across processes; GetWindowTextW does not reach
// every control of another process. Empty when the window did not answer
// within `timeout_ms` (or is gone), which is not the same as empty text.
std::optional<std::wstring> TextFromOutside(HWND window, DWORD timeout_ms = 5000);

}  // namespace common
