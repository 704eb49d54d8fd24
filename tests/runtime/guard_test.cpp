// The protected region: selection by class, nesting, registers and stack
// after a fault, repeated faults, stack overflows, and messages that
// outlive the faulting module.
#include <vector>

#include "runtime/messages.h"
#include "test_support.h"

extern "C" {
int __cdecl GuardedCatchO0(GuardedFunction fn);
int __cdecl GuardedCatchO2(GuardedFunction fn);
unsigned __cdecl LiveValuesAcrossO0(unsigned seed, GuardedFunction fn);
unsigned __cdecl LiveValuesAcrossO2(unsigned seed, GuardedFunction fn);

__attribute__((noinline)) unsigned __cdecl Mix(unsigned value) {
  return (value ^ (value >> 13)) * 0x9E3779B1u + 0x7F4A7C15u;
}
}

namespace {

using GuardTest = FpuRestoringTest;

int __cdecl RaiseAccessViolation() {
  ULONG_PTR info[2] = {0, 0x1234};
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, info);
  return 0;
}

// An inner region that accepts only integer errors, around a fault it must
// decline.
int __cdecl InnerRegionAroundAccessViolation() {
  return CallGuarded<EIntError>(RaiseAccessViolation);
}

}  // namespace

TEST_F(GuardTest, CallThatDoesNotFaultReturnsItsResult) {
  void* chain = CurrentHandlerChain();
  const long created = Exception::CreatedCount();
  EXPECT_EQ(CallGuarded<Exception>(ReturnSeven), 7);
  EXPECT_EQ(CallGuarded(EDivByZero::ClassInfo(), ReturnSeven), 7);
  EXPECT_EQ(Exception::CreatedCount(), created);
  EXPECT_EQ(CurrentHandlerChain(), chain) << "the region's frame must be unlinked";
}

TEST_F(GuardTest, AcceptsTheFaultsClassAndItsAncestorsOnly) {
  const ExceptionClass* accepting[] = {&Exception::ClassInfo(), &EExternal::ClassInfo(),
                                       &EIntError::ClassInfo(), &EDivByZero::ClassInfo()};
  for (const ExceptionClass* cls : accepting) {
    try {
      CallGuarded(*cls, FaultIntDivide);
      ADD_FAILURE() << cls->name << ": no exception";
    } catch (const EDivByZero& e) {
      EXPECT_EQ(e.ExceptionCode(), 0xC0000094u);
    }
  }
  // Classes beside or below EDivByZero decline it; the outer region takes it.
  const ExceptionClass* declining[] = {&EMathError::ClassInfo(), &ERangeError::ClassInfo(),
                                       &EAccessViolation::ClassInfo(), &EConvertError::ClassInfo()};
  for (const ExceptionClass* cls : declining) {
    static const ExceptionClass* inner;
    inner = cls;
    const long created = Exception::CreatedCount();
    // Between the two regions: had the inner one taken the fault, its object
    // would be caught here and the marker returned instead.
    static const int kTakenByInner = -99;
    try {
      const int r = CallGuarded<Exception>([]() -> int {
        try {
          return CallGuarded(*inner, FaultIntDivide);
        } catch (const Exception&) {
          return kTakenByInner;
        }
      });
      ADD_FAILURE() << cls->name
                    << (r == kTakenByInner ? ": the inner region took it" : ": no exception");
    } catch (const EDivByZero&) {
      EXPECT_EQ(Exception::CreatedCount(), created + 1) << cls->name;
    }
  }
}

TEST_F(GuardTest, InnerRegionPassesADeclinedFaultOnWithoutMakingAnObject) {
  void* chain = CurrentHandlerChain();
  const long created = Exception::CreatedCount();
  const long live = Exception::LiveCount();
  try {
    CallGuarded<Exception>(InnerRegionAroundAccessViolation);
    FAIL() << "no exception";
  } catch (const EAccessViolation& e) {
    EXPECT_EQ(Exception::CreatedCount(), created + 1)
        << "the inner region must not make an object, only the outer one";
    EXPECT_EQ(Exception::LiveCount(), live + 1);
    EXPECT_EQ(e.AccessedAddress(), reinterpret_cast<const void*>(0x1234));
  }
  EXPECT_EQ(Exception::LiveCount(), live) << "the object is destroyed when the catch ends";
  EXPECT_EQ(CurrentHandlerChain(), chain) << "both frames must be unlinked";
}

namespace {

const DWORD kContinuable = 0xE0005678;
int continued = 0;

EXCEPTION_DISPOSITION __cdecl ContinueHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    return ExceptionContinueSearch;
  }
  if (record->ExceptionCode != kContinuable) return ExceptionContinueSearch;
  ++continued;
  return ExceptionContinueExecution;
}

int __cdecl RaiseContinuableThenReturn() {
  RaiseException(kContinuable, 0, 0, nullptr);
  return 5;
}

int __cdecl InnerRegionAroundContinuable() {
  return CallGuarded<EIntError>(RaiseContinuableThenReturn);
}

}  // namespace

// A declined exception is left exactly as it was: an outer frame can still
// continue execution at the point where it was raised.
TEST_F(GuardTest, DeclinedExceptionCanStillBeContinuedByAnOuterFrame) {
  const long created = Exception::CreatedCount();
  continued = 0;
  EXPECT_EQ(CallUnderFrame(reinterpret_cast<void*>(ContinueHandler), InnerRegionAroundContinuable),
            5);
  EXPECT_EQ(continued, 1);
  EXPECT_EQ(Exception::CreatedCount(), created);
}

TEST_F(GuardTest, ObjectSharesTheStartupTextUntilTheHostMakesItsOwnCopy) {
  UnicodeString message;
  const long live = Exception::LiveCount();
  try {
    CallGuarded<Exception>(FaultIntDivide);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().c_str(), StartupText(RUNTIME_MSG_DIV_BY_ZERO).c_str())
        << "read once at start-up and shared";
    message = e.Message();
    UniqueString(message);
    EXPECT_NE(message.c_str(), e.Message().c_str());
    EXPECT_EQ(StringRefCount(message), 1);
  }
  EXPECT_EQ(Exception::LiveCount(), live);
  EXPECT_EQ(message, UnicodeString(L"ゼロによる除算"));
}

namespace {

// FaultGuardEnter called straight from the probe: the frame alone must give
// back every register it promises. Returns -1 when it took an exception.
int ProbeEnterDirectly(GuardedFunction fn, ProbeResult* r) {
  fault_guard_detail::GuardState state = {&Exception::ClassInfo(), nullptr, nullptr, 0, 0, 0, 0};
  const int result = ProbeEnter(&state, fn, r);
  if (state.object == nullptr) return result;
  fault_guard_detail::DiscardObject(state.object);
  return -1;
}

}  // namespace

TEST_F(GuardTest, RegistersAndStackPointerComeBackIntact) {
  struct {
    const char* name;
    int (*probe)(GuardedFunction fn, ProbeResult* r);
  } callers[] = {
      {"FaultGuardEnter", ProbeEnterDirectly},
      {"-O0",
       [](GuardedFunction fn, ProbeResult* r) { return ProbeRegisters(GuardedCatchO0, fn, r); }},
      {"-O2",
       [](GuardedFunction fn, ProbeResult* r) { return ProbeRegisters(GuardedCatchO2, fn, r); }},
  };
  for (const auto& c : callers) {
    for (GuardedFunction fn : {FaultAfterTrashingRegisters, ReturnSeven}) {
      ProbeResult r = {};
      const int result = c.probe(fn, &r);
      const char* path = fn == ReturnSeven ? " (return)" : " (fault)";
      EXPECT_EQ(result, fn == ReturnSeven ? 7 : -1) << c.name << path;
      EXPECT_TRUE(RegistersIntact(r)) << c.name << path;
    }
  }
}

namespace {

struct UnwindCalls {
  int count;
  DWORD flags;
  DWORD code;
};
UnwindCalls unwind_calls;

EXCEPTION_DISPOSITION __cdecl CountUnwindHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    ++unwind_calls.count;
    unwind_calls.flags = record->ExceptionFlags;
    unwind_calls.code = record->ExceptionCode;
  }
  return ExceptionContinueSearch;
}

int __cdecl DivideUnderCountingFrame() {
  return CallUnderFrame(reinterpret_cast<void*>(CountUnwindHandler), FaultIntDivide);
}

}  // namespace

// Frames between the region and the fault are abandoned, but not behind
// their handlers' backs: each is called once to unwind, before the host
// goes on.
TEST_F(GuardTest, FramesBetweenRegionAndFaultAreUnwoundOnceBeforeTheRegionResumes) {
  void* chain = CurrentHandlerChain();
  unwind_calls = {};
  UnwindCalls seen_in_catch = {-1, 0, 0};
  try {
    CallGuarded<Exception>(DivideUnderCountingFrame);
    ADD_FAILURE() << "no exception";
  } catch (const EDivByZero&) {
    seen_in_catch = unwind_calls;
  }
  EXPECT_EQ(seen_in_catch.count, 1) << "unwind calls of the frame's handler";
  EXPECT_EQ(seen_in_catch.flags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND),
            DWORD{EXCEPTION_UNWINDING})
      << std::hex << "flags 0x" << seen_in_catch.flags;
  EXPECT_EQ(seen_in_catch.code, 0xC0000094u) << std::hex << "code 0x" << seen_in_catch.code;
  EXPECT_EQ(unwind_calls.count, 1) << "no unwind call after the catch";
  EXPECT_EQ(CurrentHandlerChain(), chain);
}

namespace {

int __cdecl InnerIntRegionAroundFaultingUnwind() {
  return CallGuarded<EIntError>(DivideUnderFaultingUnwindFrame);
}

}  // namespace

// A library frame whose handler faults while the region unwinds: the second
// fault supersedes the first, and the object made for the first must not
// outlive it, whichever region ends up with the second.
TEST_F(GuardTest, FaultDuringUnwindLeavesExactlyOneObject) {
  const struct {
    const char* name;
    GuardedFunction fn;
  } cases[] = {
      {"one region takes both", DivideUnderFaultingUnwindFrame},
      {"inner takes the division, outer the access violation", InnerIntRegionAroundFaultingUnwind},
  };
  for (const auto& c : cases) {
    void* chain = CurrentHandlerChain();
    const long live = Exception::LiveCount();
    const long created = Exception::CreatedCount();
    long live_in_catch = -1;
    try {
      CallGuarded<Exception>(c.fn);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EAccessViolation& e) {
      live_in_catch = Exception::LiveCount() - live;
      EXPECT_EQ(e.AccessedAddress(), reinterpret_cast<const void*>(0x60)) << c.name;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.name << ": caught " << typeid(e).name() << ", not the access violation";
    }
    EXPECT_EQ(live_in_catch, 1) << c.name << ": objects alive in the catch";
    EXPECT_EQ(Exception::LiveCount(), live) << c.name << ": objects alive after it";
    EXPECT_EQ(Exception::CreatedCount(), created + 2) << c.name;
    EXPECT_EQ(CurrentHandlerChain(), chain) << c.name;
  }
}

TEST_F(GuardTest, ValuesLiveAcrossTheRegionSurviveAFault) {
  for (unsigned seed : {1u, 0x12345678u, 0xFFFFFFFFu}) {
    const unsigned clean0 = LiveValuesAcrossO0(seed, ReturnSeven);
    const unsigned clean2 = LiveValuesAcrossO2(seed, ReturnSeven);
    EXPECT_EQ(clean0, clean2);
    EXPECT_EQ(LiveValuesAcrossO0(seed, FaultAfterTrashingRegisters), clean0 + 0x80000000u)
        << "-O0, seed " << seed;
    EXPECT_EQ(LiveValuesAcrossO2(seed, FaultAfterTrashingRegisters), clean2 + 0x80000000u)
        << "-O2, seed " << seed;
  }
}

namespace {

int __cdecl ManyFaults() {
  for (int i = 0; i < 100000; ++i) {
    try {
      CallGuarded<Exception>(FaultIntDivide);
      return -2;
    } catch (const EDivByZero&) {
    }
  }
  return 0;
}

}  // namespace

TEST_F(GuardTest, HundredThousandFaultsLeaveStackHandlesAndMemoryAsTheyWere) {
  // Once first, so that one-time allocations of the C++ run-time are made.
  ManyFaults();
  constexpr unsigned kMeasures = common::kHandles | common::kCommit | common::kGdiObjects;
  const common::ProcessUsage usage_before = common::MeasureProcessUsage(kMeasures);
  const size_t heap_before = common::HeapBytesInUse();
  ASSERT_TRUE(common::Measurable(usage_before, kMeasures));
  ASSERT_GT(heap_before, 0u) << "no heap block found in use: the walk cannot show a leak";
  const long created = Exception::CreatedCount();
  const long live = Exception::LiveCount();
  void* chain = CurrentHandlerChain();

  ProbeResult r = {};
  EXPECT_EQ(ProbeRegisters(GuardedCatchO2, ManyFaults, &r), 0);
  EXPECT_TRUE(RegistersIntact(r));

  const common::ProcessUsage usage_after = common::MeasureProcessUsage(kMeasures);
  EXPECT_EQ(Exception::CreatedCount(), created + 100000);
  EXPECT_EQ(Exception::LiveCount(), live);
  EXPECT_EQ(CurrentHandlerChain(), chain);
  EXPECT_EQ(common::HeapBytesInUse(), heap_before);
  // Private memory may move by a page or two of bookkeeping, not by a
  // share of 100,000 faults.
  EXPECT_TRUE(common::NotGrown(usage_before, usage_after, kMeasures));
}

namespace {

// Where the stack's guard page is (below the caller), or null when it has
// none.
void* StackGuardPage() {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(&info, &info, sizeof info);
  char* const bottom = static_cast<char*>(info.AllocationBase);
  for (char* p = bottom; p < reinterpret_cast<char*>(&info);) {
    if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.AllocationBase != bottom) break;
    if (info.State == MEM_COMMIT && (info.Protect & PAGE_GUARD)) return info.BaseAddress;
    p = static_cast<char*>(info.BaseAddress) + info.RegionSize;
  }
  return nullptr;
}

// An overflow as Windows leaves it: the guard page consumed (committed, no
// longer guarded) and the stack-overflow exception raised. Wine puts a
// guard page back by itself after a real overflow; Windows does not.
int __cdecl OverflowLeavingNoGuard() {
  MEMORY_BASIC_INFORMATION info = {};
  void* const guard = StackGuardPage();
  if (guard == nullptr || VirtualQuery(guard, &info, sizeof info) != sizeof info) return -2;
  DWORD old;
  if (!VirtualProtect(guard, info.RegionSize, info.Protect & ~PAGE_GUARD, &old)) return -3;
  RaiseException(EXCEPTION_STACK_OVERFLOW, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return -4;
}

}  // namespace

TEST_F(GuardTest, EveryStackOverflowIsCaughtAndTheGuardPageIsBackAfterwards) {
  void* const first_guard = StackGuardPage();
  ASSERT_NE(first_guard, nullptr) << "the stack has no guard page to begin with";
  const struct {
    const char* name;
    GuardedFunction fn;
  } overflows[] = {
      // First: without a guard page a real overflow is no longer caught.
      {"guard page consumed", OverflowLeavingNoGuard},
      {"real overflow", FaultStackOverflow},
  };
  for (const auto& o : overflows) {
    for (int round = 1; round <= 3; ++round) {
      try {
        CallGuarded<Exception>(o.fn);
        ADD_FAILURE() << o.name << ", round " << round << ": no exception";
      } catch (const EStackOverflow& e) {
        EXPECT_EQ(e.Message(), UnicodeString(L"スタックオーバーフロー")) << o.name;
      }
      EXPECT_EQ(StackGuardPage(), first_guard)
          << o.name << ", round " << round << ": guard page at " << StackGuardPage()
          << ", expected at " << first_guard;
    }
  }
  EXPECT_FALSE(RearmStackGuard()) << "a guard page in place needs no re-arming";
}

namespace {

// A chain of guarded calls, each under a frame of about 1.5 KiB, down to
// the end of the stack: the region that catches the overflow sits within a
// page or two of the guard, too close to put it back where it is.
struct Descent {
  bool retry_on_the_way_up;  // each level calls a region that overflows once more
  long levels_unwound;
  long retries_caught;
};
Descent* descent;

int __cdecl GuardedDescent() {
  volatile char frame[1536];
  frame[0] = 1;
  try {
    return CallGuarded<Exception>(GuardedDescent) + frame[0];
  } catch (const EStackOverflow&) {
    ++descent->levels_unwound;
    if (descent->retry_on_the_way_up) {
      try {
        CallGuarded<Exception>(FaultStackOverflowInSmallSteps);
      } catch (const EStackOverflow&) {
        ++descent->retries_caught;
      }
    }
    throw;
  }
}

struct OverflowRounds {
  Descent descent;
  int caught;
};

DWORD WINAPI RunOverflowRounds(void* param) {
  OverflowRounds* rounds = static_cast<OverflowRounds*>(param);
  descent = &rounds->descent;
  for (int round = 0; round < 4; ++round) {
    try {
      CallGuarded<Exception>(GuardedDescent);
    } catch (const EStackOverflow&) {
      ++rounds->caught;
    }
  }
  return 0x600D;
}

}  // namespace

// Every overflow is caught, however close to the end of the stack the
// previous one was. A thread that runs out with no guard page is ended by the
// system without a word (exit code 0 under Wine), or the whole process is.
TEST_F(GuardTest, OverflowCaughtDeepInTheStackDoesNotLeaveTheNextOneUnguarded) {
#if defined(__x86_64__)
  // The descent moves RSP into the guard page; 64-bit Wine 8 then has no
  // room to deliver the overflow and ends the thread before any handler
  // runs (0 levels unwound in the first round), whatever the region does.
  if (RunningOnWine()) GTEST_SKIP() << "64-bit Wine cannot deliver an overflow with RSP there";
#endif
  const struct {
    const char* name;
    SIZE_T stack;
    bool retry;
  } cases[] = {
      {"256 KiB", 256 * 1024, false},
      {"1 MiB", 1024 * 1024, false},
      {"256 KiB, retrying at every level", 256 * 1024, true},
  };
  for (const auto& c : cases) {
    OverflowRounds rounds = {{c.retry, 0, 0}, 0};
    HANDLE thread = CreateThread(nullptr, c.stack, RunOverflowRounds, &rounds,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr) << c.name << ": " << GetLastError();
    ASSERT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0) << c.name << ": still running";
    DWORD exit_code = 0;
    GetExitCodeThread(thread, &exit_code);
    CloseHandle(thread);
    EXPECT_EQ(exit_code, 0x600Du) << c.name << ": the thread did not finish its rounds";
    EXPECT_EQ(rounds.caught, 4) << c.name << ": overflows caught at the top";
    if (c.retry) {
      EXPECT_GT(rounds.descent.levels_unwound, 4 * 100) << c.name;
      EXPECT_EQ(rounds.descent.retries_caught, rounds.descent.levels_unwound)
          << c.name << ": every retry must end in a caught overflow";
    }
  }
}

namespace {

// What one of several threads running regions at the same time saw.
struct ThreadRun {
  HANDLE start;
  bool overflows;  // this thread overflows its stack instead of dividing
  int caught = 0;
  int wrong = 0;  // a fault caught as the wrong class, or registers not back
  void* guard_before = nullptr;
  void* guard_after = nullptr;
};

DWORD WINAPI RunRegions(void* param) {
  ThreadRun* run = static_cast<ThreadRun*>(param);
  WaitForSingleObject(run->start, INFINITE);
  if (run->overflows) {
    run->guard_before = StackGuardPage();
    for (int round = 0; round < 3; ++round) {
      for (GuardedFunction fn : {OverflowLeavingNoGuard, FaultStackOverflow}) {
        try {
          CallGuarded<Exception>(fn);
        } catch (const EStackOverflow&) {
          ++run->caught;
        } catch (...) {
          ++run->wrong;
        }
      }
    }
    run->guard_after = StackGuardPage();
    return 0;
  }
  for (int i = 0; i < 2000; ++i) {
    try {
      CallGuarded<Exception>(InnerRegionAroundAccessViolation);
    } catch (const EAccessViolation&) {
      ++run->caught;
    } catch (...) {
      ++run->wrong;
    }
    ProbeResult r = {};
    if (ProbeRegisters(GuardedCatchO2, FaultAfterTrashingRegisters, &r) == -1 &&
        RegistersIntact(r)) {
      ++run->caught;
    } else {
      ++run->wrong;
    }
  }
  return 0;
}

}  // namespace

// Regions on several threads at once, one of them overflowing its stack:
// each thread's faults reach its own regions, each stack gets its own guard
// page back, and no object is left behind.
TEST_F(GuardTest, RegionsOnSeveralThreadsAtOnceKeepToTheirOwnThread) {
  const long live = Exception::LiveCount();
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ThreadRun runs[4] = {{start, true}, {start, false}, {start, false}, {start, false}};
  HANDLE threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = CreateThread(nullptr, 256 * 1024, RunRegions, &runs[i],
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(threads[i], nullptr) << GetLastError();
  }
  SetEvent(start);
  ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, 120000), WAIT_OBJECT_0) << "still running";
  for (int i = 0; i < 4; ++i) {
    DWORD exit_code = 1;
    GetExitCodeThread(threads[i], &exit_code);
    CloseHandle(threads[i]);
    EXPECT_EQ(exit_code, 0u) << "thread " << i;
    EXPECT_EQ(runs[i].caught, runs[i].overflows ? 6 : 4000) << "thread " << i;
    EXPECT_EQ(runs[i].wrong, 0) << "thread " << i;
  }
  CloseHandle(start);
  EXPECT_NE(runs[0].guard_before, nullptr);
  EXPECT_EQ(runs[0].guard_after, runs[0].guard_before) << "the overflowing thread's guard page";
  EXPECT_EQ(Exception::LiveCount(), live);
}

namespace {

struct LoadedFault {
  const wchar_t* file;
  const char* export_name;
  std::wstring expected;  // "@" stands for the faulting instruction's address
};

}  // namespace

// The message the host copies out survives the library's release: it shares
// storage with nothing in the library or the object.
TEST_F(GuardTest, MessageCopiedOutSurvivesTheReleaseOfTheFaultingModule) {
  const LoadedFault cases[] = {
      {L"Krellix_div0.DLL", "TestFunc", L"ゼロによる除算"},
      {L"runtime_fixture.dll", "ReadBadPointer",
       L"モジュール 'runtime_fixture.dll' のアドレス @ でアドレス " ADDRESS_PAD L"00000050 "
       L"に対する読み取り違反がおきました。"},
  };
  for (const LoadedFault& c : cases) {
    HMODULE module = LoadLibraryW(c.file);
    ASSERT_NE(module, nullptr) << Utf8(c.file, lstrlenW(c.file)) << ": " << GetLastError();
    GuardedFunction fn = reinterpret_cast<GuardedFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, c.export_name)));
    ASSERT_NE(fn, nullptr);
    UnicodeString message;
    const void* address = nullptr;
    try {
      CallGuarded<Exception>(fn);
      ADD_FAILURE() << c.export_name << " returned";
    } catch (const Exception& e) {
      message = e.Message();
      UniqueString(message);
      address = static_cast<const EExternal&>(e).ExceptionAddress();
      EXPECT_EQ(ModuleOf(address), std::wstring(c.file));
    }
    std::wstring expected = c.expected;
    size_t at = expected.find(L'@');
    if (at != std::wstring::npos) expected.replace(at, 1, Hex8(address));
    EXPECT_EQ(message, UnicodeString(expected.c_str()));
    FreeLibrary(module);
    EXPECT_EQ(GetModuleHandleW(c.file), nullptr) << "the module must be gone";
    EXPECT_EQ(message, UnicodeString(expected.c_str())) << "after the release";
    EXPECT_EQ(StringRefCount(message), 1);
  }
}
