// A program run under the debugging API, as a debugger starts it: its
// debugger output (OUTPUT_DEBUG_STRING_EVENT) line by line, and its exit
// code, each read with a limit so that a program that never ends cannot
// hold its reader.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace common {

// The program, run and debugged by a thread of its own: the debugging API
// answers only the thread that started the process, and the program waits
// at each of its events until that thread has answered.
class Debugged {
 public:
  // `arguments` follow the program's quoted path on its command line.
  Debugged(const std::wstring& program, const std::wstring& folder,
           const std::wstring& arguments = std::wstring());
  ~Debugged();
  Debugged(const Debugged&) = delete;
  Debugged& operator=(const Debugged&) = delete;

  // The process id once it runs; 0 when it did not start.
  DWORD WaitForStart();

  // Every debugger-output line since the last call, in UTF-8, once there
  // are at least `awaited` of them or `ms` have passed: a line written after
  // a press, from a timer's message, comes in a little later.
  std::vector<std::string> Take(std::size_t awaited = 0, DWORD ms = 0);

  // The program's process, for the test to act on it; null before it runs.
  HANDLE Process() const { return process_; }

  // The exit code once the program has ended within `ms`, else -1.
  long WaitForExit(DWORD ms);

 private:
  static DWORD WINAPI Main(void* data);
  void Run();
  void Read(const OUTPUT_DEBUG_STRING_INFO& info);

  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{false};
  std::atomic<DWORD> pid_{0};
  DWORD exit_code_ = 0;
  HANDLE process_ = nullptr;
  bool seen_breakpoint_ = false;
  const std::wstring program_;
  const std::wstring folder_;
  const std::wstring arguments_;
  CRITICAL_SECTION lock_;
  std::vector<std::string> lines_;
  HANDLE thread_ = nullptr;
};

}  // namespace common
