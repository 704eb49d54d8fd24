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
  char name[MAX_PATH] = "?";
  GetModuleFileNameA(m, name, MAX_PATH);
  return name;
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

// The process's private bytes (commit charge). Wine leaves PrivateUsage at
// zero but fills PagefileUsage, which Windows documents as the same figure.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(),
                            reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters)) {
    return 0;
  }
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// Open handles, counted twice: as the process reports them (Wine always
// reports 0) and by asking for every handle value whether it is open, which
// works the same on both (handle values are small multiples of 4, reused
// lowest first).
struct Handles {
  DWORD reported = 0;
  DWORD open = 0;
  bool operator==(const Handles& o) const { return reported == o.reported && open == o.open; }
};
std::ostream& operator<<(std::ostream& os, const Handles& h) {
  return os << h.open << " open (" << h.reported << " reported)";
}

Handles CountHandles() {
  Handles h;
  GetProcessHandleCount(GetCurrentProcess(), &h.reported);
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++h.open;
  }
  return h;
}

TEST(KrellixProcess, TenThousandLoadReleaseCyclesLeaveNothingBehind) {
  constexpr int kCycles = 10000;
  // The first load fills the loader's caches of its own; that is not ours.
  HMODULE warm = LoadLibraryW(kFileName);
  ASSERT_NE(warm, nullptr) << "LoadLibraryW failed, error " << GetLastError();
  FreeLibrary(warm);

  const Handles handles_before = CountHandles();
  const SIZE_T private_before = PrivateBytes();
  ASSERT_GT(handles_before.open, 0u) << "no handle found open: the count cannot show a leak";
  ASSERT_GT(private_before, 0u) << "no private bytes reported: the figure cannot show a leak";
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
  const Handles handles_after = CountHandles();
  const SIZE_T private_after = PrivateBytes();
  std::cout << "after " << kCycles << " cycles: handles " << handles_before << " -> "
            << handles_after << ", private bytes " << private_before << " -> " << private_after
            << "\n";

  EXPECT_EQ(failed_at, -1) << "cycle " << failed_at << ": " << failure;
  EXPECT_EQ(handles_after, handles_before);
  EXPECT_EQ(private_after, private_before);
}

// ---- floating-point state ---------------------------------------------------

WORD ControlWord() {
  WORD w;
  __asm__ __volatile__("fnstcw %0" : "=m"(w));
  return w;
}
void SetControlWord(WORD w) { __asm__ __volatile__("fldcw %0" : : "m"(w)); }
WORD StatusWord() {
  WORD w;
  __asm__ __volatile__("fnstsw %0" : "=m"(w));
  return w;
}
void ClearX87Exceptions() { __asm__ __volatile__("fnclex"); }
DWORD Mxcsr() {
  DWORD v;
  __asm__ __volatile__("stmxcsr %0" : "=m"(v));
  return v;
}
void SetMxcsr(DWORD v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v)); }
// a / b on the x87 unit, result dropped: only the status flags remain.
void X87Divide(double a, double b) {
  __asm__ __volatile__("fldl %0\n\tfdivl %1\n\tfstp %%st(0)" : : "m"(a), "m"(b));
}

// The state the thread started with, restored whatever a case sets.
class KrellixFloatingPoint : public testing::Test {
 protected:
  void SetUp() override {
    control_ = ControlWord();
    mxcsr_ = Mxcsr();
  }
  void TearDown() override {
    ClearX87Exceptions();
    SetControlWord(control_);
    SetMxcsr(mxcsr_);
  }
  WORD control_ = 0;
  DWORD mxcsr_ = 0;
};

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
    SetControlWord(row.control);
    SetMxcsr(row.mxcsr);
    HMODULE m = LoadLibraryW(kFileName);
    const WORD control_loaded = ControlWord();
    const DWORD mxcsr_loaded = Mxcsr();
    if (m != nullptr) FreeLibrary(m);
    const WORD control_released = ControlWord();
    const DWORD mxcsr_released = Mxcsr();
    SetControlWord(control_);
    SetMxcsr(mxcsr_);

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
  SetControlWord(0x027F);  // all masked: the flags stay pending instead of trapping
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The loader alone keeps a pending flag: whatever clears it is the library.
    ClearX87Exceptions();
    X87Divide(row.a, row.b);
    const WORD pending = StatusWord();
    HMODULE plain = LoadLibraryW(kPlainFileName);
    const WORD after_plain = StatusWord();

    ClearX87Exceptions();
    X87Divide(row.a, row.b);
    HMODULE m = LoadLibraryW(kFileName);
    const WORD after_load = StatusWord();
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
  const WORD control = ControlWord();
  SetControlWord(0x027F);
  ClearX87Exceptions();
  X87Divide(1.0, 0.0);
  HMODULE m = LoadLibraryW(L"startup_recorder.dll");
  ClearX87Exceptions();
  SetControlWord(control);
  ASSERT_NE(m, nullptr) << "LoadLibraryW(startup_recorder.dll) failed, error " << GetLastError();
  DWORD started = 0;
  HANDLE thread = CreateThread(nullptr, 0, &DoNothing, nullptr, 0, &started);
  ASSERT_NE(thread, nullptr) << "CreateThread failed, error " << GetLastError();
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  FreeLibrary(m);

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
    if (c.reason == DLL_PROCESS_ATTACH && (c.x87_status & 0x3F) != 0) {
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
