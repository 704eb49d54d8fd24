// Ostrevan started as a user starts it: its window found and checked from
// this process, then closed the way its close box closes it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host_paths.h"
#include "krellix_file_name.h"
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

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Starts the program at `path` in the working directory `folder`; its form
// once visible, or null (with a failure noted) when it did not show.
HWND Start(const std::wstring& path, const std::wstring& folder, Started& program) {
  std::wstring command = L"\"" + path + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  if (!CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &si, &program.pi)) {
    ADD_FAILURE() << "CreateProcessW failed, error " << GetLastError();
    return nullptr;
  }
  WaitForInputIdle(program.pi.hProcess, 30000);
  HWND form = nullptr;
  for (int i = 0; i < 600 && form == nullptr; ++i) {
    form = common::VisibleWindowOf(program.pi.dwProcessId, L"TForm1");
    if (form == nullptr) Sleep(50);
  }
  if (form == nullptr) ADD_FAILURE() << "no visible TForm1 window within 30 s";
  return form;
}

// Closes the form as its close box does; the exit code, or -1 when the
// program did not end.
long CloseAndWait(HWND form, const Started& program) {
  if (!PostMessageW(form, WM_CLOSE, 0, 0)) return -1;
  if (WaitForSingleObject(program.pi.hProcess, 30000) != WAIT_OBJECT_0) return -1;
  DWORD code = 1;
  GetExitCodeProcess(program.pi.hProcess, &code);
  return static_cast<long>(code);
}

TEST(Program, ShowsItsWindowAndEndsWithZeroWhenClosed) {
  std::wstring path = OstrevanPath();
  Started program;
  HWND form = Start(path, FolderOf(path), program);
  ASSERT_NE(form, nullptr);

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

  EXPECT_EQ(CloseAndWait(form, program), 0)
      << "exit code, or -1: still running 30 s after WM_CLOSE";
}

// A press loads the library beside the program and nothing else, and the
// program's start-up restricts the search for a bare name to its own folder
// and the system's. Started alone in its folder,
// from a working directory that holds a Krellix_div0.DLL and with another
// in a folder on PATH, a press finds no library and leaves the memo empty;
// the same press with the library put beside the program shows its two
// lines. library_search_test shows that the system's own order would load
// the library from either place.
TEST(Program, PressLoadsOnlyTheLibraryBesideTheProgram) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring root = std::wstring(temp) + L"ostrevan-search";
  const std::wstring alone = root + L"\\program", work = root + L"\\work",
                     on_path = root + L"\\path";
  const std::wstring program_path = alone + L"\\Ostrevan.exe";
  const std::wstring shipped = FolderOf(OstrevanPath()) + L"\\" KRELLIX_FILE_NAME;
  const std::wstring beside = alone + L"\\" KRELLIX_FILE_NAME;
  const std::wstring planted[] = {work + L"\\" KRELLIX_FILE_NAME,
                                  on_path + L"\\" KRELLIX_FILE_NAME};
  for (const std::wstring& folder : {root, alone, work, on_path})
    CreateDirectoryW(folder.c_str(), nullptr);
  DeleteFileW(beside.c_str());
  ASSERT_TRUE(CopyFileW(OstrevanPath().c_str(), program_path.c_str(), FALSE)) << GetLastError();
  for (const std::wstring& copy : planted)
    ASSERT_TRUE(CopyFileW(shipped.c_str(), copy.c_str(), FALSE)) << GetLastError();
  // The program inherits this environment, PATH with the planted folder first.
  std::wstring path(32768, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (on_path + L";" + path).c_str()));

  long exit_code = -1;
  {
    Started program;
    HWND form = Start(program_path, work, program);
    SetEnvironmentVariableW(L"PATH", path.c_str());
    ASSERT_NE(form, nullptr);
    HWND button = GetWindow(form, GW_CHILD);
    HWND memo = button ? GetWindow(button, GW_HWNDNEXT) : nullptr;
    ASSERT_NE(memo, nullptr);
    ASSERT_EQ(TextOf(memo), L"Memo1\r\n");
    // Sent, so it returns once the click handler has run.
    DWORD_PTR ignored = 0;
    ASSERT_TRUE(SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &ignored))
        << "the press did not finish within 30 s";
    EXPECT_EQ(TextOf(memo), L"")
        << "the press loaded the library from the working directory or PATH";

    ASSERT_TRUE(CopyFileW(shipped.c_str(), beside.c_str(), FALSE)) << GetLastError();
    ASSERT_TRUE(SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &ignored))
        << "the press did not finish within 30 s";
    EXPECT_EQ(TextOf(memo), L"ゼロによる除算\r\nゼロによる除算\r\n")
        << "the press did not load the library beside the program";
    exit_code = CloseAndWait(form, program);
  }
  SetEnvironmentVariableW(L"PATH", path.c_str());
  EXPECT_EQ(exit_code, 0);
  for (const std::wstring& file : {program_path, beside, planted[0], planted[1]})
    DeleteFileW(file.c_str());
  for (const std::wstring& folder : {alone, work, on_path, root}) RemoveDirectoryW(folder.c_str());
}

// The real program with a library beside it that recurses until the stack
// runs out, in small frames and in frames of a page: each press shows the
// stack overflow twice, and the program is still there to be closed. A
// program the overflow ended would be gone, with exit code 0.
TEST(Program, RecursingLibraryIsReportedPressAfterPressAndTheProgramStays) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"ostrevan-recursion";
  const std::wstring program_path = folder + L"\\Ostrevan.exe";
  const std::wstring library = folder + L"\\" KRELLIX_FILE_NAME;
  const std::wstring overflow = L"スタックオーバーフロー\r\n";
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(OstrevanPath().c_str(), program_path.c_str(), FALSE)) << GetLastError();
  for (const wchar_t* fixture : {L"recurses_small.dll", L"recurses_large.dll"}) {
    SCOPED_TRACE(std::string(fixture, fixture + lstrlenW(fixture)));
    const std::wstring built = FolderOf(OstrevanPath()) + L"\\fixtures\\" + fixture;
    ASSERT_TRUE(CopyFileW(built.c_str(), library.c_str(), FALSE)) << GetLastError();
    long exit_code = -1;
    {
      Started program;
      HWND form = Start(program_path, folder, program);
      ASSERT_NE(form, nullptr);
      HWND button = GetWindow(form, GW_CHILD);
      HWND memo = button ? GetWindow(button, GW_HWNDNEXT) : nullptr;
      ASSERT_NE(memo, nullptr);
      for (int press = 1; press <= 3; ++press) {
        DWORD_PTR ignored = 0;
        ASSERT_TRUE(SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &ignored))
            << "press " << press << " did not finish within 30 s";
        DWORD gone = 1;
        GetExitCodeProcess(program.pi.hProcess, &gone);
        ASSERT_EQ(gone, DWORD{STILL_ACTIVE}) << "press " << press << ": the program ended";
        EXPECT_EQ(TextOf(memo), overflow + overflow) << "press " << press;
      }
      exit_code = CloseAndWait(form, program);
    }
    EXPECT_EQ(exit_code, 0);
  }
  DeleteFileW(program_path.c_str());
  DeleteFileW(library.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The real program with a library beside it whose DllMain takes PAGE_GUARD
// off its stack at the load and whose TestFunc then recurses: the guard page
// must be back before the call, or the overflow finds none and the program
// ends without a word, its release never reached. Pressed twice: the
// first region a thread enters prepares its stack, guard page included,
// and so covers a missing check on the first press alone. Each press shows
// the stack overflow twice with the program still there; the shipped
// library pressed after it shows its fault twice, and the program closes
// with exit code 0.
TEST(Program, LibraryThatTakesTheGuardPageAtItsLoadAndRecursesIsReportedAndTheProgramStays) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"ostrevan-unguarded-recursion";
  const std::wstring program_path = folder + L"\\Ostrevan.exe";
  const std::wstring library = folder + L"\\" KRELLIX_FILE_NAME;
  const std::wstring bin = FolderOf(OstrevanPath());
  const std::wstring overflow = L"スタックオーバーフロー\r\n", div0 = L"ゼロによる除算\r\n";
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(OstrevanPath().c_str(), program_path.c_str(), FALSE)) << GetLastError();
  ASSERT_TRUE(CopyFileW((bin + L"\\fixtures\\unguards_stack_at_load_recurses.dll").c_str(),
                        library.c_str(), FALSE))
      << GetLastError();
  long exit_code = -1;
  {
    Started program;
    HWND form = Start(program_path, folder, program);
    ASSERT_NE(form, nullptr);
    HWND button = GetWindow(form, GW_CHILD);
    HWND memo = button ? GetWindow(button, GW_HWNDNEXT) : nullptr;
    ASSERT_NE(memo, nullptr);
    const struct {
      const wchar_t* library;  // copied beside the program before the press; null: left there
      std::wstring memo;
    } presses[] = {
        {nullptr, overflow + overflow},
        {nullptr, overflow + overflow},
        {KRELLIX_FILE_NAME, div0 + div0},
    };
    int press = 0;
    for (const auto& step : presses) {
      SCOPED_TRACE("press " + std::to_string(++press));
      if (step.library != nullptr) {
        ASSERT_TRUE(CopyFileW((bin + L"\\" + step.library).c_str(), library.c_str(), FALSE))
            << GetLastError();
      }
      DWORD_PTR ignored = 0;
      const bool finished =
          SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &ignored) != 0;
      DWORD state = 1;
      GetExitCodeProcess(program.pi.hProcess, &state);
      ASSERT_EQ(state, DWORD{STILL_ACTIVE}) << "the program ended with this exit code";
      ASSERT_TRUE(finished) << "the press did not finish within 30 s";
      EXPECT_EQ(TextOf(memo), step.memo);
    }
    exit_code = CloseAndWait(form, program);
  }
  EXPECT_EQ(exit_code, 0) << "exit code, or -1: still running 30 s after WM_CLOSE";
  DeleteFileW(program_path.c_str());
  DeleteFileW(library.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
