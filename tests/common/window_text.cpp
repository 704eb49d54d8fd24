/*
 * Finds a process's visible top-level window by enumeration, and reads a window's text with two
 * timed messages, first its length and then the characters, so a hung window cannot block the
 * caller.
 */
#include "tests/common/window_text.h"

#include <cwchar>

namespace common {

namespace {

struct WindowSearch {
  DWORD pid;
  const wchar_t* window_class;
  HWND found;
};

// Returning TRUE moves on to the next window; FALSE ends the enumeration at the first match.
BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid || !IsWindowVisible(window)) return TRUE;
  if (search->window_class != nullptr) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    if (std::wcscmp(name, search->window_class) != 0) return TRUE;
  }
  search->found = window;
  return FALSE;
}

}  // namespace

HWND VisibleWindowOf(DWORD pid, const wchar_t* window_class) {
  WindowSearch search{pid, window_class, nullptr};
  EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::optional<std::wstring> TextFromOutside(HWND window, DWORD timeout_ms) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &length)) {
    return std::nullopt;
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                           SMTO_ABORTIFHUNG, timeout_ms, &copied)) {
    return std::nullopt;
  }
  // Drops the terminator. For length 5 the buffer holds 6 and 5 remain; if the text shrank to 3
  // between the messages, 3 remain.
  text.resize(copied < text.size() ? copied : text.size() - 1);
  return text;
}

}  // namespace common
