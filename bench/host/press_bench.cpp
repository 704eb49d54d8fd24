// One press of the button, from the click message to the memo holding both
// lines, against a click on a plain Win32 button whose parent does the same
// work by hand: load, look up, a bare call under an SEH frame, release, and the
// memo's three edits (clear, append, append) on a plain edit control of the
// same kind and size. The handler alone is compared with that work alone.
// Then one Add into a memo that already holds 10,000 lines, against the same
// append by hand. Then many presses in one process, with the process's
// handles, USER and GDI objects and private bytes before and after.
//
//   press_bench [pairs] [leak-presses] [add-pairs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Unit1.h"
#include "bench/common/paired.h"
#include "forms/application.h"
#include "forms/button.h"
#include "forms/memo.h"
#include "krellix_file_name.h"
#include "tests/common/process_usage.h"

extern "C" int __cdecl BareCall(int(__cdecl* fn)());

namespace {

void Append(HWND edit, const wchar_t* text) {
  int end = GetWindowTextLengthW(edit);
  SendMessageW(edit, EM_SETSEL, end, end);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

// The same work as a press, written out by hand.
void ByHand(HWND edit, const wchar_t* line) {
  SetWindowTextW(edit, L"");
  HMODULE library = LoadLibraryW(KRELLIX_FILE_NAME);
  if (!library) return;
  auto fn = reinterpret_cast<int(__cdecl*)()>(
      reinterpret_cast<void*>(GetProcAddress(library, "TestFunc")));
  if (fn) BareCall(fn);
  Append(edit, line);
  FreeLibrary(library);
  Append(edit, line);
}

HWND PlainEdit(HWND parent, HWND like) {
  RECT r;
  GetWindowRect(like, &r);
  HWND edit = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 31,
      r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
  SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(edit, WM_SETFONT, SendMessageW(like, WM_GETFONT, 0, 0), FALSE);
  return edit;
}

// A window of plain Win32 with a button and an edit control: its button's
// click does the hand-made press, so the floor of a press through the click
// message pays for the button's own handling of the click as ours does.
struct BareForm {
  HWND window, button, edit;
};
BareForm* bare_form = nullptr;
const wchar_t* const kLine = L"ゼロによる除算\r\n";

LRESULT CALLBACK BareFormProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && bare_form != nullptr &&
      reinterpret_cast<HWND>(lparam) == bare_form->button && HIWORD(wparam) == BN_CLICKED) {
    ByHand(bare_form->edit, kLine);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

BareForm MakeBareForm(HWND like_form, HWND like_button, HWND like_memo) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = BareFormProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = L"BareBenchForm";
  RegisterClassW(&cls);
  RECT f, b;
  GetWindowRect(like_form, &f);
  GetWindowRect(like_button, &b);
  BareForm bare;
  bare.window = CreateWindowExW(0, L"BareBenchForm", L"Form1", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                f.right, f.top, f.right - f.left, f.bottom - f.top, nullptr,
                                nullptr, cls.hInstance, nullptr);
  bare.button = CreateWindowExW(0, L"BUTTON", L"Button1", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 6, 4,
                                b.right - b.left, b.bottom - b.top, bare.window, nullptr,
                                cls.hInstance, nullptr);
  SendMessageW(bare.button, WM_SETFONT, SendMessageW(like_button, WM_GETFONT, 0, 0), FALSE);
  bare.edit = PlainEdit(bare.window, like_memo);
  return bare;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 300;
  const int leak_presses = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int add_pairs = argc > 3 ? std::atoi(argv[3]) : 400;
  // Figures appear as they are made, also through a pipe.
  setvbuf(stdout, nullptr, _IONBF, 0);

  TForm1* form = TForm::Create<TForm1>(Application);
  form->Show();
  HWND button = form->Button1->Handle();
  HWND memo = form->Memo1->Handle();
  // The hand-made sequence writes to a plain edit control like the memo, on
  // a plain window beside the form.
  BareForm bare = MakeBareForm(form->Handle(), button, memo);
  bare_form = &bare;
  HWND edit = bare.edit;
  const wchar_t* line = kLine;

  // Warm both paths: the first load and the first fault fill caches.
  SendMessageW(button, BM_CLICK, 0, 0);
  SendMessageW(bare.button, BM_CLICK, 0, 0);
  if (form->Memo1->Lines->Count() != 2 ||
      GetWindowTextLengthW(edit) != GetWindowTextLengthW(memo)) {
    std::fprintf(stderr, "press_bench: a press did not leave two lines on both sides\n");
    return 1;
  }

  std::printf("one press, %d turns, each side in turn (median of per-turn ratios [IQR])\n", pairs);
  const bench::Paired press =
      bench::RunPaired(pairs, {[&] { return SendMessageW(bare.button, BM_CLICK, 0, 0), -1.0; },
                               [&] { return SendMessageW(button, BM_CLICK, 0, 0), -1.0; },
                               [&] { return form->Button1Click(form->Button1), -1.0; },
                               [&] { return ByHand(edit, line), -1.0; }});
  std::vector<double> handler_ratio;
  for (std::size_t i = 0; i < press.times[2].size(); ++i) {
    handler_ratio.push_back(press.times[2][i] / press.times[3][i]);
  }
  bench::ReportTime("press_floor_us", "click on a plain Win32 button, work by hand", press.times[0],
                    1e6, "us");
  bench::ReportTime("press_us", "click message to both lines", press.times[1], 1e6, "us");
  bench::ReportTime("handler_us", "the handler alone, no click", press.times[2], 1e6, "us");
  bench::ReportTime("handler_floor_us", "the work by hand, no click", press.times[3], 1e6, "us");
  bench::Report("press_ratio", "press, ours / plain Win32", press.ratios[1], 1.02);
  bench::Report("handler_ratio", "handler alone / work by hand", handler_ratio, 0);

  // 10,000 lines in both, then one line more per turn on each side.
  {
    std::wstring big;
    for (int i = 0; i < 10000; ++i) big += L"ゼロによる除算\r\n";
    form->Memo1->Lines->SetText(big.c_str());
    SetWindowTextW(edit, big.c_str());
    TStrings& lines = *form->Memo1->Lines;
    std::printf("one Add into a memo of 10,000 lines, %d turns\n", add_pairs);
    const bench::Paired add = bench::RunPaired(add_pairs, {[&] { return Append(edit, line), -1.0; },
                                                           [&] {
                                                             lines.Add(L"ゼロによる除算");
                                                             return -1.0;
                                                           }});
    const int expected = 10000 + add_pairs;
    if (lines.Count() != expected || GetWindowTextLengthW(edit) != GetWindowTextLengthW(memo)) {
      std::fprintf(stderr, "press_bench: the memo holds %d lines, not %d\n", lines.Count(),
                   expected);
      return 1;
    }
    bench::ReportTime("add10k_floor_us", "append by hand", add.times[0], 1e6, "us");
    bench::ReportTime("add10k_us", "Lines->Add", add.times[1], 1e6, "us");
    bench::Report("add10k_ratio", "Add into 10,000 lines, ours / by hand", add.ratios[1], 1.05);
    form->Memo1->Lines->Clear();
    SetWindowTextW(edit, L"");
  }

  const common::ProcessUsage before = common::MeasureProcessUsage();
  for (int i = 0; i < leak_presses; ++i) SendMessageW(button, BM_CLICK, 0, 0);
  const common::ProcessUsage after = common::MeasureProcessUsage();
  std::printf("%d presses in one process (before -> after)\n", leak_presses);
  // A window's process owns USER and GDI objects and every process has
  // handles and commit: a figure of 0 is one this system does not give.
  auto row = [](const char* name, const char* key, unsigned long long b, unsigned long long a) {
    std::printf("  %-14s %14s -> %14s\n", name, common::UsageFigure(b).c_str(),
                common::UsageFigure(a).c_str());
    std::printf("VALUE %s_before %llu\nVALUE %s_after %llu\n", key, b, key, a);
  };
  row("handles", "handles", before.handles, after.handles);
  row("USER objects", "user_objects", before.user, after.user);
  row("GDI objects", "gdi_objects", before.gdi, after.gdi);
  row("private bytes", "commit_bytes", before.commit, after.commit);
  std::printf("  memo lines after the last press: %d\n", form->Memo1->Lines->Count());
  bench::Value("leak_presses", leak_presses);
  bench::Value("commit_slack_bytes", static_cast<double>(common::kCommitSlack));

  bare_form = nullptr;
  DestroyWindow(bare.window);
  delete form;
  return 0;
}
