// What loading and releasing the library do to the process: the modules it
// brings, what repeated cycles leave behind, and the thread's floating-point
// state.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <algorithm>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "entry_record.h"
#include "krellix.h"
#include "tests/common/gtest_helpers.h"
#include "tests/common/paths.h"
#include "tests/common/text.h"

// Written by the recording DllMain of startup_recorder.dll.
extern "C" {
__declspec(dllexport) EntryRecord StartupEntryRecord = {};
}

namespace {

using krellix::kFileName;

// A DLL with an entry point that does nothing: what the loader alone does.
constexpr wchar_t kPlainFileName[] = L"krellix_plain.dll";

std::set<HMODULE> Modules() {
  HMODULE list[1024];
  DWORD needed = 0;
  EnumProcessModules(GetCurrentProcess(), list, sizeof list, &needed);
  return std::set<HMODULE>(list, list + std::min<DWORD>(needed / sizeof(HMODULE), 1024));
}

std::string NameOf(HMODULE m) {
  const std::wstring path = common::ModulePath(m);
  return path.empty() ? "?" : common::Utf8(path);
}

std::string Names(const std::set<HMODULE>& modules) {
  std::string out;
  for (HMODULE m : modules) out += NameOf(m) + " ";
  return out;
}

TEST(KrellixProcess, LoadingAddsNoModuleButItself) {
  ASSERT_EQ(GetModuleHandleW(kFileName), nullptr) << "already loaded before the test";
  std::set<HMODULE> before = Modules();
  HMODULE m = LoadLibraryW(kFileName);
  ASSERT_NE(m, nullptr) << "LoadLibraryW failed, error " << GetLastError();
  std::set<HMODULE> loaded = Modules();
  FreeLibrary(m);
  std::set<HMODULE> released = Modules();

  std::set<HMODULE> added, removed;
  std::set_difference(loaded.begin(), loaded.end(), before.begin(), before.end(),
                      std::inserter(added, added.end()));
  std::set_difference(before.begin(), before.end(), released.begin(), released.end(),
                      std::inserter(removed, removed.end()));
  EXPECT_EQ(added, std::set<HMODULE>{m}) << "added by loading: " << Names(added);
  EXPECT_EQ(released, before) << "left after release: " << Names(released)
                              << "; gone: " << Names(removed);
}

TEST(KrellixProcess, TenThousandLoadReleaseCyclesLeaveNothingBehind) {
  constexpr int kCycles = 10000;
  // The first cycles fill the loader's tables of its own, which are not
  // ours: Wine 10 commits about 64 KiB more in its first 2,050 cycles of any
  // DLL, in steps, and nothing after.
  for (int i = 0; i < 3000; ++i) {
    HMODULE warm = LoadLibraryW(kFileName);
    ASSERT_NE(warm, nullptr) << "LoadLibraryW failed, error " << GetLastError();
    FreeLibrary(warm);
  }

  constexpr unsigned kMeasures = common::kHandles | common::kCommit | common::kGdiObjects;
  const common::ProcessUsage before = common::MeasureProcessUsage(kMeasures);
  ASSERT_TRUE(common::Measurable(before, kMeasures));
  int failed_at = -1;
  std::string failure;
  for (int i = 0; i < kCycles && failed_at < 0; ++i) {
    HMODULE m = LoadLibraryW(kFileName);
    if (m == nullptr) {
      failed_at = i;
      failure = "LoadLibraryW failed, error " + std::to_string(GetLastError());
    } else if (!FreeLibrary(m)) {
      failed_at = i;
      failure = "FreeLibrary failed, error " + std::to_string(GetLastError());
    } else if (GetModuleHandleW(kFileName) != nullptr) {
      failed_at = i;
      failure = "still loaded after FreeLibrary";
    }
  }
  const common::ProcessUsage after = common::MeasureProcessUsage(kMeasures);
  std::cout << "after " << kCycles << " cycles: " << common::UsageChange(before, after, kMeasures)
            << "\n";

  EXPECT_EQ(failed_at, -1) << "cycle " << failed_at << ": " << failure;
  // A shrink is no leak; growth beyond a page or two of the loader's
  // bookkeeping is one, not a share of the cycles.
  EXPECT_TRUE(common::NotGrown(before, after, kMeasures));
}

// ---- floating-point state ---------------------------------------------------

using common::ClearX87Exceptions;
using common::Mxcsr;
using common::SetMxcsr;
using common::SetX87ControlWord;
using common::X87ControlWordAsStored;
using common::X87StatusWord;

// a / b on the x87 unit, result dropped: only the status flags remain.
void X87Divide(double a, double b) {
  __asm__ __volatile__("fldl %0\n\tfdivl %1\n\tfstp %%st(0)" : : "m"(a), "m"(b));
}

// The state the thread started with, restored whatever a case sets.
using KrellixFloatingPoint = common::FpuRestoringTest;

TEST_F(KrellixFloatingPoint, LoadAndReleaseKeepControlWordAndMxcsr) {
  struct Row {
    WORD control;  // x87: precision, rounding, exception masks
    DWORD mxcsr;   // SSE: rounding, flush-to-zero, exception masks
    const char* what;
  };
  const Row rows[] = {
      {0x027F, 0x1F80, "53-bit, all masked; SSE defaults"},
      {0x037F, 0x1F80, "64-bit precision"},
      {0x007F, 0x3F80, "24-bit precision; SSE rounding down"},
      {0x0E7F, 0x7F80, "rounding toward zero on both"},
      {0x0272, 0x9D80, "invalid, zero-divide and overflow unmasked; SSE zero-divide unmasked, FTZ"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ClearX87Exceptions();
    SetX87ControlWord(row.control);
    SetMxcsr(row.mxcsr);
    HMODULE m = LoadLibraryW(kFileName);
    const WORD control_loaded = X87ControlWordAsStored();
    const DWORD mxcsr_loaded = Mxcsr();
    if (m != nullptr) FreeLibrary(m);
    const WORD control_released = X87ControlWordAsStored();
    const DWORD mxcsr_released = Mxcsr();
    SetX87ControlWord(saved_control_word());
    SetMxcsr(saved_mxcsr());

    ASSERT_NE(m, nullptr) << "LoadLibraryW failed, error " << GetLastError();
    EXPECT_EQ(control_loaded, row.control) << "x87 control word after loading";
    EXPECT_EQ(mxcsr_loaded, row.mxcsr) << "MXCSR after loading";
    EXPECT_EQ(control_released, row.control) << "x87 control word after releasing";
    EXPECT_EQ(mxcsr_released, row.mxcsr) << "MXCSR after releasing";
  }
}

TEST_F(KrellixFloatingPoint, LoadingClearsPendingX87ExceptionFlags) {
  constexpr WORD kExceptionFlags = 0x00FF;  // IE DE ZE OE UE PE, stack fault, summary
  struct Row {
    double a, b;
    WORD flag;
    const char* what;
  };
  const Row rows[] = {
      {1.0, 0.0, 0x04, "1/0 sets ZE"},
      {0.0, 0.0, 0x01, "0/0 sets IE"},
      {1.0, 3.0, 0x20, "1/3 sets PE"},
  };
  SetX87ControlWord(0x027F);  // all masked: the flags stay pending instead of trapping
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The loader alone keeps a pending flag: whatever clears it is the library.
    ClearX87Exceptions();
    X87Divide(row.a, row.b);
    const WORD pending = X87StatusWord();
    HMODULE plain = LoadLibraryW(kPlainFileName);
    const WORD after_plain = X87StatusWord();

    ClearX87Exceptions();
    X87Divide(row.a, row.b);
    HMODULE m = LoadLibraryW(kFileName);
    const WORD after_load = X87StatusWord();
    ClearX87Exceptions();
    if (m != nullptr) FreeLibrary(m);
    if (plain != nullptr) FreeLibrary(plain);

    ASSERT_NE(plain, nullptr) << "LoadLibraryW(krellix_plain.dll) failed, error " << GetLastError();
    ASSERT_NE(m, nullptr) << "LoadLibraryW failed, error " << GetLastError();
    ASSERT_TRUE(pending & row.flag) << std::hex << "status word 0x" << pending;
    EXPECT_TRUE(after_plain & row.flag)
        << std::hex << "a DLL without floating-point code changed status 0x" << pending << " to 0x"
        << after_plain << ": the check below would prove nothing";
    EXPECT_EQ(after_load & kExceptionFlags, 0) << std::hex << "status word 0x" << after_load;
  }
}

// ---- the start-up support ---------------------------------------------------

DWORD WINAPI DoNothing(void*) { return 0; }

const char* ReasonName(DWORD reason) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return "process attach";
    case DLL_THREAD_ATTACH:
      return "thread attach";
    case DLL_THREAD_DETACH:
      return "thread detach";
    case DLL_PROCESS_DETACH:
      return "process detach";
  }
  return "unknown notification";
}

// The library's entry point, built as Krellix builds it, in front of a
// DllMain that records: every notification reaches DllMain once, in the
// loader's order, with the loader's arguments, and process attach only
// after the support's initialisation (which drops pending x87 exception
// flags; the loader alone keeps them, as the plain DLL above shows).
TEST(KrellixStartup, HandsEachNotificationOnOnceAfterItsOwnInitialisation) {
  StartupEntryRecord = {};
  const DWORD loading = GetCurrentThreadId();
  const WORD control = X87ControlWordAsStored();
  SetX87ControlWord(0x027F);
  ClearX87Exceptions();
  // First in the loader's order, so its thread attach runs before ours.
  HMODULE pending = LoadLibraryW(L"pending_flag.dll");
  ASSERT_NE(pending, nullptr) << "LoadLibraryW(pending_flag.dll) failed, error " << GetLastError();
  auto* left = reinterpret_cast<volatile WORD*>(
      reinterpret_cast<void*>(GetProcAddress(pending, "PendingFlagLeft")));
  ASSERT_NE(left, nullptr);
  *left = 0;
  X87Divide(1.0, 0.0);
  HMODULE m = LoadLibraryW(L"startup_recorder.dll");
  ClearX87Exceptions();
  SetX87ControlWord(control);
  ASSERT_NE(m, nullptr) << "LoadLibraryW(startup_recorder.dll) failed, error " << GetLastError();
  DWORD started = 0;
  HANDLE thread = CreateThread(nullptr, 0, &DoNothing, nullptr, 0, &started);
  ASSERT_NE(thread, nullptr) << "CreateThread failed, error " << GetLastError();
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  FreeLibrary(m);
  const WORD left_on_new_thread = *left;
  FreeLibrary(pending);
  // The helper did leave the flag for our thread attach to find.
  EXPECT_TRUE(left_on_new_thread & 0x04) << std::hex << "status word 0x" << left_on_new_thread;

  // Threads Wine may start for itself are not ours to count.
  std::vector<std::string> seen;
  const LONG n = std::min<LONG>(StartupEntryRecord.count, 32);
  for (LONG i = 0; i < n; ++i) {
    const EntryCall& c = StartupEntryRecord.calls[i];
    if (c.thread != loading && c.thread != started) continue;
    std::string line = ReasonName(c.reason);
    line += c.thread == loading ? " on the loading thread" : " on the new thread";
    if (c.instance != m) line += ", another module handle";
    if (c.reserved != nullptr) line += ", a reserved pointer";
    if ((c.reason == DLL_PROCESS_ATTACH || c.reason == DLL_THREAD_ATTACH) &&
        (c.x87_status & 0x3F) != 0) {
      line += ", x87 exceptions pending";
    }
    seen.push_back(line);
  }
  EXPECT_LE(StartupEntryRecord.count, 32) << "more notifications than the record holds";
  EXPECT_EQ(seen, std::vector<std::string>(
                      {"process attach on the loading thread", "thread attach on the new thread",
                       "thread detach on the new thread", "process detach on the loading thread"}));
}

}  // namespace
