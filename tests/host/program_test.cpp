// Ostrevan started as a user starts it: its window found and checked from
// this process, then closed the way its close box closes it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host_paths.h"
#include "tests/common/paths.h"
#include "tests/common/window_text.h"

namespace {

struct Started {
  PROCESS_INFORMATION pi = {};
  ~Started() {
    if (pi.hProcess == nullptr) return;
    // Whatever failed, the program must not outlive the test.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 10000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindForm(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  if (owner == s->pid && std::wstring(cls) == L"TForm1" && IsWindowVisible(w)) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

HWND FindFormOf(DWORD pid) {
  Search search{pid, nullptr};
  EnumWindows(&FindForm, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Others {
  DWORD pid;
  HWND form;
  LONG_PTR module;
  int count;
};

BOOL CALLBACK CountOthers(HWND w, LPARAM p) {
  auto* o = reinterpret_cast<Others*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == o->pid && w != o->form && GetWindowLongPtrW(w, GWLP_HINSTANCE) == o->module) {
    ++o->count;
  }
  return TRUE;
}

std::wstring TextOf(HWND w) { return common::TextFromOutside(w).value_or(L"?"); }

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}

TEST(Program, ShowsItsWindowAndEndsWithZeroWhenClosed) {
  std::wstring path = OstrevanPath();
  std::wstring folder = common::ProgramFolder();
  std::wstring command = L"\"" + path + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  Started program;
  ASSERT_TRUE(CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                             folder.c_str(), &si, &program.pi))
      << GetLastError();
  WaitForInputIdle(program.pi.hProcess, 30000);
  HWND form = nullptr;
  for (int i = 0; i < 600 && form == nullptr; ++i) {
    form = FindFormOf(program.pi.dwProcessId);
    if (form == nullptr) Sleep(50);
  }
  ASSERT_NE(form, nullptr) << "no visible TForm1 window within 30 s";

  EXPECT_EQ(TextOf(form), L"Form1");
  EXPECT_EQ(GetWindow(form, GW_OWNER), nullptr);
  EXPECT_NE(GetWindowLongPtrW(form, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(GetWindowLongPtrW(form, GWL_STYLE) & (WS_MINIMIZE | WS_MAXIMIZE), 0);
  RECT window, client;
  GetWindowRect(form, &window);
  GetClientRect(form, &client);
  EXPECT_EQ(client.right, 284);
  EXPECT_EQ(client.bottom, 163);
  EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) / 2);
  EXPECT_EQ(window.top, (GetSystemMetrics(SM_CYSCREEN) - (window.bottom - window.top)) / 2);

  HWND button = GetWindow(form, GW_CHILD);
  ASSERT_NE(button, nullptr);
  HWND memo = GetWindow(button, GW_HWNDNEXT);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(ClassOf(button), L"Button");
  EXPECT_EQ(TextOf(button), L"Button1");
  EXPECT_EQ(ClassOf(memo), L"Edit");
  EXPECT_EQ(TextOf(memo), L"Memo1\r\n");
  EXPECT_EQ(GetWindow(memo, GW_HWNDNEXT), nullptr) << "two controls, no more";

  GUITHREADINFO gui = {};
  gui.cbSize = sizeof gui;
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &gui));
  EXPECT_EQ(gui.hwndFocus, button) << "the focus starts on Button1";

  // The program has no top-level window of its own besides the form.
  Others others{program.pi.dwProcessId, form, GetWindowLongPtrW(form, GWLP_HINSTANCE), 0};
  ASSERT_NE(others.module, 0) << "the form's module is not visible from here";
  EnumWindows(&CountOthers, reinterpret_cast<LPARAM>(&others));
  EXPECT_EQ(others.count, 0) << "a hidden application window";

  ASSERT_TRUE(PostMessageW(form, WM_CLOSE, 0, 0));
  ASSERT_EQ(WaitForSingleObject(program.pi.hProcess, 30000), WAIT_OBJECT_0)
      << "still running 30 s after WM_CLOSE";
  DWORD code = 1;
  GetExitCodeProcess(program.pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
