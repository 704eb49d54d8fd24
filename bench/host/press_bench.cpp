// One press of the button, from the click message to the memo holding both
// lines, against the least sequence that does the same work by hand: load,
// look up, a bare SEH-guarded call, release, and the memo's three edits
// (clear, append, append) on a plain edit control. Then 10,000 presses in
// one process, with the process's handles, USER and GDI objects and private
// bytes before and after.
//
//   press_bench [rounds] [presses-per-round] [leak-presses]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Unit1.h"
#include "forms/application.h"
#include "forms/button.h"
#include "forms/memo.h"
#include "tests/common/process_usage.h"

extern "C" int __cdecl BareCall(int(__cdecl* fn)());

namespace {

double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1e6 * static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

void Append(HWND edit, const wchar_t* text) {
  int end = GetWindowTextLengthW(edit);
  SendMessageW(edit, EM_SETSEL, end, end);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

// The same work as a press, written out by hand.
void ByHand(HWND edit, const wchar_t* line) {
  SetWindowTextW(edit, L"");
  HMODULE library = LoadLibraryW(L"Krellix_div0.DLL");
  if (!library) return;
  auto fn = reinterpret_cast<int(__cdecl*)()>(
      reinterpret_cast<void*>(GetProcAddress(library, "TestFunc")));
  if (fn) BareCall(fn);
  Append(edit, line);
  FreeLibrary(library);
  Append(edit, line);
}

struct Figures {
  double min, median;
};

Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const int per_round = argc > 2 ? std::atoi(argv[2]) : 50;
  const int leak_presses = argc > 3 ? std::atoi(argv[3]) : 10000;
  // Figures appear as they are made, also through a pipe.
  setvbuf(stdout, nullptr, _IONBF, 0);

  TForm1* form = TForm::Create<TForm1>(Application);
  form->Show();
  HWND button = form->Button1->Handle();
  HWND memo = form->Memo1->Handle();
  // The hand-made sequence writes to a plain edit control like the memo.
  HWND edit = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 31,
      284, 132, form->Handle(), nullptr, nullptr, nullptr);
  SendMessageW(edit, WM_SETFONT, SendMessageW(memo, WM_GETFONT, 0, 0), FALSE);
  const wchar_t* line = L"ゼロによる除算\r\n";

  // Warm both paths: the first load and the first fault fill caches.
  SendMessageW(button, BM_CLICK, 0, 0);
  ByHand(edit, line);
  if (form->Memo1->Lines->Count() != 2) {
    std::fprintf(stderr, "press_bench: a press did not leave two lines\n");
    return 1;
  }

  std::vector<double> ours, bare, handler;
  for (int r = 0; r < rounds; ++r) {
    double t0 = Now();
    for (int i = 0; i < per_round; ++i) SendMessageW(button, BM_CLICK, 0, 0);
    double t1 = Now();
    for (int i = 0; i < per_round; ++i) ByHand(edit, line);
    double t2 = Now();
    for (int i = 0; i < per_round; ++i) form->Button1Click(form->Button1);
    double t3 = Now();
    ours.push_back((t1 - t0) / per_round);
    bare.push_back((t2 - t1) / per_round);
    handler.push_back((t3 - t2) / per_round);
  }
  Figures a = Summarise(ours), b = Summarise(bare), c = Summarise(handler);
  std::printf("one press, %d rounds of %d (us: min / median)\n", rounds, per_round);
  std::printf("  click message to both lines  %10.1f %10.1f\n", a.min, a.median);
  std::printf("  the same work by hand        %10.1f %10.1f\n", b.min, b.median);
  std::printf("  the handler alone, no click   %10.1f %10.1f\n", c.min, c.median);
  std::printf("  ratio                        %10.3f %10.3f   target <= 1.05\n", a.min / b.min,
              a.median / b.median);
  std::printf("  ratio, handler alone         %10.3f %10.3f\n", c.min / b.min, c.median / b.median);

  const common::ProcessUsage before = common::MeasureProcessUsage();
  for (int i = 0; i < leak_presses; ++i) SendMessageW(button, BM_CLICK, 0, 0);
  const common::ProcessUsage after = common::MeasureProcessUsage();
  std::printf("%d presses in one process (before -> after)\n", leak_presses);
  // A window's process owns USER and GDI objects and every process has
  // handles and commit: a figure of 0 is one this system does not give.
  auto row = [](const char* name, unsigned long long b, unsigned long long a) {
    std::printf("  %-14s %14s -> %14s\n", name, common::UsageFigure(b).c_str(),
                common::UsageFigure(a).c_str());
  };
  row("handles", before.handles, after.handles);
  row("USER objects", before.user, after.user);
  row("GDI objects", before.gdi, after.gdi);
  row("private bytes", before.commit, after.commit);
  std::printf("  memo lines after the last press: %d\n", form->Memo1->Lines->Count());

  DestroyWindow(edit);
  delete form;
  return 0;
}
