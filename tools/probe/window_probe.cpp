// Looks at Ostrevan's window from another process, the way a tester's tools
// would: nothing here shares memory or code with the program.
//
//   window_probe find <timeout-ms>   wait for the window; print its geometry
//   window_probe memo                print the memo's text (UTF-8); exit
//                                    code 3 when its window does not answer
//   window_probe wait-lines <n> <timeout-ms>
//                                    wait until the memo holds n lines
//   window_probe close               ask the window to close
//
// Geometry lines are "key x y w h" in screen pixels.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>

#include "tests/common/text.h"
#include "tests/common/window_text.h"

namespace {

HWND FindForm() { return FindWindowW(L"TForm1", L"Form1"); }

HWND FindChild(HWND parent, const wchar_t* cls) {
  return FindWindowExW(parent, nullptr, cls, nullptr);
}

HWND WaitForForm(DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND form = FindForm();
    if (form && IsWindowVisible(form)) return form;
    if (GetTickCount() - start > timeout_ms) return nullptr;
    Sleep(50);
  }
}

void PrintRect(const char* key, const RECT& r) {
  std::printf("%s %ld %ld %ld %ld\n", key, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

std::wstring MemoText(HWND form) {
  HWND memo = FindChild(form, L"Edit");
  if (!memo) return L"";
  return common::TextFromOutside(memo).value_or(L"");
}

int CountLines(const std::wstring& text) {
  int lines = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == L'\r' && text[i + 1] == L'\n') ++lines;
  if (!text.empty() && (text.size() < 2 || text.substr(text.size() - 2) != L"\r\n")) ++lines;
  return lines;
}

void PrintUtf8(const std::wstring& text) {
  const std::string out = common::Utf8(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int Find(DWORD timeout_ms) {
  HWND form = WaitForForm(timeout_ms);
  if (!form) {
    std::fprintf(stderr, "window_probe: no visible Form1 window within %lu ms\n", timeout_ms);
    return 1;
  }
  RECT r;
  GetWindowRect(form, &r);
  PrintRect("window", r);
  POINT origin{0, 0};
  ClientToScreen(form, &origin);
  GetClientRect(form, &r);
  OffsetRect(&r, origin.x, origin.y);
  PrintRect("client", r);
  if (HWND button = FindChild(form, L"Button")) {
    GetWindowRect(button, &r);
    PrintRect("button", r);
  }
  if (HWND memo = FindChild(form, L"Edit")) {
    GetWindowRect(memo, &r);
    PrintRect("memo", r);
  }
  return 0;
}

int WaitLines(int want, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND form = FindForm();
    std::wstring text = form ? MemoText(form) : L"";
    if (form && CountLines(text) == want) {
      PrintUtf8(text);
      return 0;
    }
    if (GetTickCount() - start > timeout_ms) {
      std::fprintf(stderr, "window_probe: memo did not reach %d lines within %lu ms; it holds:\n",
                   want, timeout_ms);
      std::fflush(stderr);
      PrintUtf8(text);
      return 1;
    }
    Sleep(50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The memo's own CR LF must reach the caller unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "find" && argc == 3) return Find(std::strtoul(argv[2], nullptr, 10));
  if (verb == "wait-lines" && argc == 4)
    return WaitLines(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10));
  if (verb == "memo" || verb == "close") {
    HWND form = FindForm();
    if (!form) {
      std::fprintf(stderr, "window_probe: no Form1 window\n");
      return 1;
    }
    if (verb == "memo") {
      // A window busy with a press answers late or not at all: that is no
      // empty memo.
      HWND memo = FindChild(form, L"Edit");
      std::optional<std::wstring> text = memo ? common::TextFromOutside(memo) : std::wstring();
      if (!text) {
        std::fprintf(stderr, "window_probe: the memo did not answer\n");
        return 3;
      }
      PrintUtf8(*text);
    }
    if (verb == "close") PostMessageW(form, WM_CLOSE, 0, 0);
    return 0;
  }
  std::fprintf(stderr, "usage: window_probe find <ms> | memo | wait-lines <n> <ms> | close\n");
  return 2;
}
