#include "tests/common/debugged.h"

#include "tests/common/text.h"

namespace common {

Debugged::Debugged(const std::wstring& program, const std::wstring& folder,
                   const std::wstring& arguments)
    : program_(program), folder_(folder), arguments_(arguments) {
  InitializeCriticalSection(&lock_);
  thread_ = CreateThread(nullptr, 0, &Main, this, 0, nullptr);
}

Debugged::~Debugged() {
  // Whatever failed, the program must not outlive its reader.
  if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
    TerminateProcess(process_, 99);
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (process_ != nullptr) CloseHandle(process_);
  DeleteCriticalSection(&lock_);
}

DWORD Debugged::WaitForStart() {
  for (int i = 0; i < 600 && !started_; ++i) Sleep(50);
  return pid_;
}

std::vector<std::string> Debugged::Take(std::size_t awaited, DWORD ms) {
  for (DWORD waited = 0;; waited += 50) {
    EnterCriticalSection(&lock_);
    const bool enough = lines_.size() >= awaited;
    LeaveCriticalSection(&lock_);
    if (enough || waited >= ms || ended_) break;
    Sleep(50);
  }
  EnterCriticalSection(&lock_);
  std::vector<std::string> lines;
  lines.swap(lines_);
  LeaveCriticalSection(&lock_);
  return lines;
}

long Debugged::WaitForExit(DWORD ms) {
  for (DWORD waited = 0; waited < ms && !ended_; waited += 50) Sleep(50);
  return ended_ ? static_cast<long>(exit_code_) : -1;
}

DWORD WINAPI Debugged::Main(void* data) {
  static_cast<Debugged*>(data)->Run();
  return 0;
}

void Debugged::Run() {
  std::wstring command = L"\"" + program_ + L"\"";
  if (!arguments_.empty()) command += L" " + arguments_;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program_.c_str(), &command[0], nullptr, nullptr, FALSE,
                      DEBUG_ONLY_THIS_PROCESS, nullptr, folder_.c_str(), &si, &pi)) {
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

void Debugged::Read(const OUTPUT_DEBUG_STRING_INFO& info) {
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
  lines_.push_back(Utf8(text));
  LeaveCriticalSection(&lock_);
}

}  // namespace common
