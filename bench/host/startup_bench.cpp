// Start-up to the window first shown: Ostrevan against the bare Win32
// program that shows the same window. Each round starts one program, waits
// until a visible top-level window of that process exists, then closes it.
//
//   startup_bench [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/paths.h"

namespace {

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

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
  Search search{pi.dwProcessId, nullptr};
  double ms = -1;
  for (;;) {
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    QueryPerformanceCounter(&now);
    double elapsed = 1000.0 * (now.QuadPart - start.QuadPart) / freq.QuadPart;
    if (search.found) {
      ms = elapsed;
      break;
    }
    if (elapsed > 30000) break;
    // A short sleep, not a spin: on a small machine a spinning watcher
    // would take the processor from the program it is timing.
    Sleep(1);
  }
  if (search.found) PostMessageW(search.found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ms;
}

struct Figures {
  double min, median, max;
};

Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::wstring ours = common::BesideProgram(L"Ostrevan.exe"),
                     bare = common::BesideProgram(L"bare_window.exe");
  std::vector<double> a, b;
  // Interleaved, and one warm-up each, so disk cache and the wineserver's
  // state favour neither program.
  TimeToWindow(ours);
  TimeToWindow(bare);
  for (int i = 0; i < rounds; ++i) {
    double x = TimeToWindow(ours), y = TimeToWindow(bare);
    if (x < 0 || y < 0) {
      std::fprintf(stderr, "startup_bench: a program did not show its window\n");
      return 1;
    }
    a.push_back(x);
    b.push_back(y);
  }
  Figures fa = Summarise(a), fb = Summarise(b);
  std::printf("start-up to first window, %d rounds (ms: min / median / max)\n", rounds);
  std::printf("  Ostrevan.exe     %8.2f %8.2f %8.2f\n", fa.min, fa.median, fa.max);
  std::printf("  bare Win32       %8.2f %8.2f %8.2f\n", fb.min, fb.median, fb.max);
  std::printf("  ratio            %8.3f %8.3f            target <= 1.10\n", fa.min / fb.min,
              fa.median / fb.median);
  return 0;
}
