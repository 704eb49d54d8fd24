// Start-up to the window first shown: Ostrevan against the bare Win32
// program that shows the same window. Each start launches one program, waits
// until a visible top-level window of that process exists, then closes it;
// the two programs start in turns of alternating order.
//
//   startup_bench [turns]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/paired.h"
#include "tests/common/paths.h"
#include "tests/common/window_text.h"

namespace {

// Milliseconds from CreateProcess to the first visible window; -1 on failure.
double TimeToWindow(const std::wstring& exe) {
  LARGE_INTEGER freq, start, now;
  QueryPerformanceFrequency(&freq);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe + L"\"";
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  HWND found = nullptr;
  double ms = -1;
  for (;;) {
    found = common::VisibleWindowOf(pi.dwProcessId);
    QueryPerformanceCounter(&now);
    double elapsed = 1000.0 * (now.QuadPart - start.QuadPart) / freq.QuadPart;
    if (found) {
      ms = elapsed;
      break;
    }
    if (elapsed > 30000) break;
    // A short sleep, not a spin: on a small machine a spinning watcher
    // would take the processor from the program it is timing.
    Sleep(1);
  }
  if (found) PostMessageW(found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::atoi(argv[1]) : 150;
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::wstring ours = common::BesideProgram(L"Ostrevan.exe"),
                     bare = common::BesideProgram(L"bare_window.exe");
  // One warm-up each, so disk cache and the wineserver's state favour
  // neither program.
  TimeToWindow(ours);
  TimeToWindow(bare);
  bool failed = false;
  auto start = [&](const std::wstring& exe) {
    return [&failed, &exe] {
      const double ms = TimeToWindow(exe);
      failed = failed || ms < 0;
      return ms / 1000;
    };
  };
  const bench::Paired p = bench::RunPaired(turns, {start(bare), start(ours)});
  if (failed) {
    std::fprintf(stderr, "startup_bench: a program did not show its window\n");
    return 1;
  }
  std::printf("start-up to first window, %d turns, each program in turn\n", turns);
  bench::ReportTime("startup_bare_ms", "bare Win32", p.times[0], 1e3, "ms");
  bench::ReportTime("startup_ms", "Ostrevan.exe", p.times[1], 1e3, "ms");
  bench::Report("startup_ratio", "start-up, Ostrevan / bare Win32", p.ratios[1], 1.05);
  return 0;
}
