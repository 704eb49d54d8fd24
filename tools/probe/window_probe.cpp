// Looks at Ostrevan's window from another process, the way a tester's tools
// would: nothing here shares memory or code with the program.
//
//   window_probe find <timeout-ms>   wait for the window; print its geometry
//   window_probe memo                print the memo's text (UTF-8); exit
//                                    code 3 when its window does not answer
//   window_probe wait-lines <n> <timeout-ms>
//                                    wait until the memo holds n lines
//   window_probe close               ask the window to close
//   window_probe boxes               print the message boxes the window's
//                                    program has open: caption, tab, text
//   window_probe run <program>       start the program (a Windows path),
//                                    print "pid N", wait for it to end and
//                                    print "exit XXXXXXXX", its full code
//   window_probe end <pid>           end that process at once
//
// Geometry lines are "key x y w h" in screen pixels.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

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

// The message boxes (the system's dialog class) open in the form's process.
int Boxes() {
  HWND form = FindForm();
  if (!form) {
    std::fprintf(stderr, "window_probe: no Form1 window\n");
    return 1;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(form, &pid);
  HWND box = nullptr;
  while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(box, &owner);
    if (owner != pid || !IsWindowVisible(box)) continue;
    // The box's text is the static control that is not its icon.
    std::wstring text;
    HWND child = nullptr;
    while ((child = FindWindowExW(box, child, L"Static", nullptr)) != nullptr) {
      text += common::TextFromOutside(child).value_or(L"");
    }
    PrintUtf8(common::TextFromOutside(box).value_or(L"") + L"\t" + text + L"\n");
  }
  return 0;
}

// Under Wine the Unix exit status keeps only the low byte of a process's
// code, which turns 0xC0000094 into 148: the code is read here instead.
int Run() {
  // The path as given, in any characters: the narrow arguments keep only
  // those of the code page.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return 2;
  const std::wstring program = argv[2];
  LocalFree(argv);
  std::wstring command = L"\"" + program + L"\"";
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "window_probe: cannot start %s: error %lu\n",
                 common::Utf8(program).c_str(), GetLastError());
    return 1;
  }
  std::printf("pid %lu\n", process.dwProcessId);
  std::fflush(stdout);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("exit %08lX\n", code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

int End(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!process || !TerminateProcess(process, 1)) {
    std::fprintf(stderr, "window_probe: cannot end process %lu: error %lu\n", pid, GetLastError());
    return 1;
  }
  CloseHandle(process);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The memo's own CR LF must reach the caller unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "find" && argc == 3) return Find(std::strtoul(argv[2], nullptr, 10));
  if (verb == "wait-lines" && argc == 4)
    return WaitLines(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10));
  if (verb == "boxes" && argc == 2) return Boxes();
  if (verb == "run" && argc == 3) return Run();
  if (verb == "end" && argc == 3) return End(std::strtoul(argv[2], nullptr, 10));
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
  std::fprintf(stderr,
               "usage: window_probe find <ms> | memo | wait-lines <n> <ms> | close | boxes | "
               "run <program> | end <pid>\n");
  return 2;
}
