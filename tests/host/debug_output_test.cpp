// Ostrevan started under the debugging API, as a debugger starts it, with
// one library after another beside it: what its debugger output says about
// each press, read from OUTPUT_DEBUG_STRING_EVENT, next to what the memo
// shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "host_paths.h"
#include "krellix_file_name.h"
#include "tests/common/paths.h"
#include "tests/common/text.h"
#include "tests/common/window_text.h"

namespace {

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

// The program, run and debugged by a thread of its own: the debugging API
// answers only the thread that started the process, and the program waits
// at each of its events until that thread has answered.
class Debugged {
 public:
  Debugged(const std::wstring& program, const std::wstring& folder)
      : program_(program), folder_(folder) {
    InitializeCriticalSection(&lock_);
    thread_ = CreateThread(nullptr, 0, &Main, this, 0, nullptr);
  }
  ~Debugged() {
    // Whatever failed, the program must not outlive the test.
    if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
      TerminateProcess(process_, 99);
    if (thread_ != nullptr) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (process_ != nullptr) CloseHandle(process_);
    DeleteCriticalSection(&lock_);
  }
  Debugged(const Debugged&) = delete;
  Debugged& operator=(const Debugged&) = delete;

  // The process id once it runs; 0 when it did not start.
  DWORD WaitForStart() {
    for (int i = 0; i < 600 && !started_; ++i) Sleep(50);
    return pid_;
  }

  // Every debugger-output line since the last call.
  std::vector<std::string> Take() {
    EnterCriticalSection(&lock_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    LeaveCriticalSection(&lock_);
    return lines;
  }

  // The exit code once the program has ended within `ms`, else -1.
  long WaitForExit(DWORD ms) {
    for (DWORD waited = 0; waited < ms && !ended_; waited += 50) Sleep(50);
    return ended_ ? static_cast<long>(exit_code_) : -1;
  }

 private:
  static DWORD WINAPI Main(void* data) {
    auto* self = static_cast<Debugged*>(data);
    self->Run(self->program_, self->folder_);
    return 0;
  }

  void Run(const std::wstring& program, const std::wstring& folder) {
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, folder.c_str(), &si, &pi)) {
      started_ = true;
      return;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    started_ = true;
    // Bounded: a program that stops answering is ended by the destructor,
    // which ends this loop too.
    for (int idle = 0; idle < 1200;) {
      DEBUG_EVENT event = {};
      if (!WaitForDebugEvent(&event, 100)) {
        ++idle;
        continue;
      }
      idle = 0;
      DWORD answer = DBG_CONTINUE;
      switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
          if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
          break;
        case LOAD_DLL_DEBUG_EVENT:
          // Open, it would keep the library's file from being replaced.
          if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
          break;
        case OUTPUT_DEBUG_STRING_EVENT:
          Read(event.u.DebugString);
          break;
        case EXCEPTION_DEBUG_EVENT:
          // The loader's first breakpoint is the debugger's; every other
          // exception, the library's fault included, goes on to the program.
          if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT ||
              !event.u.Exception.dwFirstChance || seen_breakpoint_) {
            answer = DBG_EXCEPTION_NOT_HANDLED;
          }
          seen_breakpoint_ = true;
          break;
        case EXIT_PROCESS_DEBUG_EVENT:
          exit_code_ = event.u.ExitProcess.dwExitCode;
          ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
          ended_ = true;
          return;
        default:
          break;
      }
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
  }

  void Read(const OUTPUT_DEBUG_STRING_INFO& info) {
    const size_t units = info.nDebugStringLength;
    const size_t bytes = units * (info.fUnicode ? 2 : 1);
    std::vector<char> raw(bytes + 2, 0);
    SIZE_T read = 0;
    if (!ReadProcessMemory(process_, info.lpDebugStringData, raw.data(), bytes, &read)) return;
    std::wstring text;
    if (info.fUnicode) {
      text.assign(reinterpret_cast<const wchar_t*>(raw.data()));
    } else {
      const int length = MultiByteToWideChar(CP_ACP, 0, raw.data(), -1, nullptr, 0);
      text.resize(length > 0 ? static_cast<size_t>(length) : 1);
      MultiByteToWideChar(CP_ACP, 0, raw.data(), -1, &text[0], length);
      text.resize(text.find(L'\0'));
    }
    EnterCriticalSection(&lock_);
    lines_.push_back(common::Utf8(text));
    LeaveCriticalSection(&lock_);
  }

  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{false};
  std::atomic<DWORD> pid_{0};
  DWORD exit_code_ = 0;
  HANDLE process_ = nullptr;
  bool seen_breakpoint_ = false;
  const std::wstring program_;
  const std::wstring folder_;
  CRITICAL_SECTION lock_;
  std::vector<std::string> lines_;
  HANDLE thread_ = nullptr;
};

// What the system says for an error code, as the program's line has it.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = text ? text : L"";
  if (text) LocalFree(text);
  for (wchar_t& c : message)
    if (c == L'\r' || c == L'\n') c = L' ';
  message.erase(message.find_last_not_of(L' ') + 1);
  return "error " + std::to_string(error) + ": " + common::Utf8(message);
}

struct Cause {
  const char* name;
  const wchar_t* fixture;  // beside the program as Krellix_div0.DLL; null: no file
  const char* text;        // the file's content instead of a fixture
  std::wstring memo;
  DWORD error;  // 0: the press reaches TestFunc and writes no line
  bool lookup;  // the line is the name lookup's, not the load's
};

// One press per cause, each telling why TestFunc was not reached; the
// memo shows what it showed before this line was written. A press that
// reaches TestFunc, faulting or returning, writes none.
TEST(DebugOutput, EachPressThatDoesNotReachTestFuncSaysWhyOnceAndTheMemoIsUnchanged) {
  const std::wstring bin = FolderOf(OstrevanPath());
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"ostrevan-debug-output";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring program = folder + L"\\Ostrevan.exe";
  const std::wstring beside = folder + L"\\" KRELLIX_FILE_NAME;
  ASSERT_TRUE(CopyFileW(OstrevanPath().c_str(), program.c_str(), FALSE)) << GetLastError();
  DeleteFileW(beside.c_str());

  const std::wstring div0 = L"ゼロによる除算\r\n";
  const Cause causes[] = {
      {"no file", nullptr, nullptr, L"", ERROR_MOD_NOT_FOUND, false},
      {"the other edition's library", L"fixtures\\other_processor.dll", nullptr, L"",
       ERROR_BAD_EXE_FORMAT, false},
      {"a C++ library that needs libstdc++-6.dll", L"fixtures\\needs_libstdcxx.dll", nullptr, L"",
       ERROR_MOD_NOT_FOUND, false},
      {"a DllMain that refuses", L"fixtures\\refuses_attach.dll", nullptr, L"",
       ERROR_DLL_INIT_FAILED, false},
      {"a file that is no DLL", nullptr, "this is not a library\r\n", L"", ERROR_BAD_EXE_FORMAT,
       false},
      {"no TestFunc", L"fixtures\\no_export.dll", nullptr, L"\r\n\r\n", ERROR_PROC_NOT_FOUND, true},
      {"the shipped library", KRELLIX_FILE_NAME, nullptr, div0 + div0, 0, false},
      {"a TestFunc that returns 42", L"fixtures\\returns_42.dll", nullptr, L"42\r\n\r\n\r\n", 0,
       false},
  };

  long exit_code = -1;
  std::vector<std::wstring> held;
  {
    Debugged debugged(program, folder);
    const DWORD pid = debugged.WaitForStart();
    ASSERT_NE(pid, 0u) << "the program did not start under the debugger";
    HWND form = nullptr;
    for (int i = 0; i < 600 && form == nullptr; ++i) {
      form = common::VisibleWindowOf(pid, L"TForm1");
      if (form == nullptr) Sleep(50);
    }
    ASSERT_NE(form, nullptr) << "no visible TForm1 window within 30 s";
    HWND button = GetWindow(form, GW_CHILD);
    HWND memo = button ? GetWindow(button, GW_HWNDNEXT) : nullptr;
    ASSERT_NE(memo, nullptr);
    ASSERT_EQ(debugged.Take(), std::vector<std::string>{}) << "lines before any press";

    for (const Cause& cause : causes) {
      SCOPED_TRACE(cause.name);
      // Wine keeps the image of a library whose imports were missing mapped
      // after the failed load; such a file can be moved out of the way.
      if (!DeleteFileW(beside.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        const std::wstring away = folder + L"\\held-" + std::to_wstring(held.size()) + L".dll";
        ASSERT_TRUE(MoveFileW(beside.c_str(), away.c_str())) << GetLastError();
        held.push_back(away);
      }
      if (cause.fixture) {
        ASSERT_TRUE(CopyFileW((bin + L"\\" + cause.fixture).c_str(), beside.c_str(), FALSE))
            << GetLastError();
      } else if (cause.text) {
        HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, cause.text, static_cast<DWORD>(strlen(cause.text)), &written, nullptr);
        CloseHandle(file);
      }
      // Sent, so it returns once the click handler has run; the program
      // waited for every line of it to be read.
      DWORD_PTR ignored = 0;
      ASSERT_TRUE(SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &ignored))
          << "the press did not finish within 30 s";
      EXPECT_EQ(common::Utf8(common::TextFromOutside(memo).value_or(L"?")),
                common::Utf8(cause.memo));
      std::vector<std::string> expected;
      if (cause.error != 0) {
        const std::string where = common::Utf8(beside);
        expected.push_back(
            (cause.lookup
                 ? "Ostrevan: " + where + " has no export TestFunc: "
                 : "Ostrevan: " KRELLIX_FILE_NAME_NARROW " not loaded from " + where + ": ") +
            SystemText(cause.error) + "\n");
      }
      EXPECT_EQ(debugged.Take(), expected);
    }
    PostMessageW(form, WM_CLOSE, 0, 0);
    exit_code = debugged.WaitForExit(30000);
  }
  EXPECT_EQ(exit_code, 0) << "exit code, or -1: still running 30 s after WM_CLOSE";
  for (const std::wstring& file : held) DeleteFileW(file.c_str());
  DeleteFileW(beside.c_str());
  DeleteFileW(program.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
