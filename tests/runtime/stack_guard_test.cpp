// The stack overflow as the region catches it: the guard page back after
// each one, however deep it was caught, on every thread; a thread disarmed
// for a missing guard page and what that must not disturb; and
// recursions in a foreign library.
#include "runtime/stack_guard.h"

#include <typeinfo>
#include <vector>

#include "test_support.h"

namespace {

// Prepares the calling thread's stack for regions, as its first region
// does.
void EnterOneRegion() { CallInRegion<Exception>(ReturnSeven); }

// An overflow as Windows leaves it: the guard page consumed (committed, no
// longer guarded) and the stack-overflow exception raised. Wine puts a
// guard page back by itself after a real overflow; Windows does not.
// Takes PAGE_GUARD off the stack's guard page, as foreign code may; false
// when there was none.
bool TakeGuardPage() {
  MEMORY_BASIC_INFORMATION info = {};
  void* const guard = StackGuardPage();
  if (guard == nullptr || VirtualQuery(guard, &info, sizeof info) != sizeof info) return false;
  DWORD old;
  return VirtualProtect(guard, info.RegionSize, info.Protect & ~PAGE_GUARD, &old) != 0;
}

// The last error the overflowing code leaves behind.
constexpr DWORD kOverflowLastError = 4321;

int __cdecl OverflowLeavingNoGuard() {
  if (!TakeGuardPage()) return -2;
  SetLastError(kOverflowLastError);
  RaiseException(EXCEPTION_STACK_OVERFLOW, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return -4;
}

// The same, and then a guard page put just below the consumed one, ending
// exactly where it began, as a stack committed on demand can have: the
// consumed one must still be put back.
int __cdecl OverflowAboveAnotherGuardPage() {
  char* const guard = static_cast<char*>(StackGuardPage());
  MEMORY_BASIC_INFORMATION info = {};
  if (guard == nullptr || !TakeGuardPage() ||
      VirtualQuery(guard - 4096, &info, sizeof info) != sizeof info)
    return -2;
  DWORD old;
  if (!VirtualProtect(guard - 4096, 4096, info.Protect | PAGE_GUARD, &old)) return -3;
  SetLastError(kOverflowLastError);
  RaiseException(EXCEPTION_STACK_OVERFLOW, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return -4;
}

// Takes the guard page below `guard` off again, that page alone (the two
// would read as one guarded range).
void TakeGuardPageBelow(void* guard) {
  MEMORY_BASIC_INFORMATION info = {};
  char* const below = static_cast<char*>(guard) - 4096;
  DWORD old;
  if (VirtualQuery(below, &info, sizeof info) == sizeof info && (info.Protect & PAGE_GUARD))
    VirtualProtect(below, 4096, info.Protect & ~PAGE_GUARD, &old);
}

}  // namespace

TEST_F(ProtectedRegionTest, EveryStackOverflowIsCaughtAndTheGuardPageIsBackAfterwards) {
  EnterOneRegion();
  void* const first_guard = StackGuardPage();
  ASSERT_NE(first_guard, nullptr) << "the stack has no guard page to begin with";
  const struct {
    const char* name;
    ForeignFunction fn;
  } overflows[] = {
      // First: without a guard page a real overflow is no longer caught.
      {"guard page consumed", OverflowLeavingNoGuard},
      {"guard page consumed above another one", OverflowAboveAnotherGuardPage},
      {"real overflow", FaultStackOverflow},
  };
  for (const auto& o : overflows) {
    for (int round = 1; round <= 3; ++round) {
      try {
        CallInRegion<Exception>(o.fn);
        ADD_FAILURE() << o.name << ", round " << round << ": no exception";
      } catch (const EStackOverflow& e) {
        EXPECT_EQ(e.Message(), UnicodeString(L"スタックオーバーフロー")) << o.name;
      }
      TakeGuardPageBelow(first_guard);
      EXPECT_EQ(StackGuardPage(), first_guard)
          << o.name << ", round " << round << ": guard page at " << StackGuardPage()
          << ", expected at " << first_guard;
    }
  }
  // The region hands the overflow back as it took it: the last error is the
  // foreign code's, whatever the re-arm called.
  for (ForeignFunction fn : {OverflowLeavingNoGuard, OverflowAboveAnotherGuardPage}) {
    SetLastError(0);
    const region_detail::Outcome o = region_detail::Call(Exception::ClassInfo(), fn);
    const DWORD error = GetLastError();
    ASSERT_NE(o.object, nullptr) << "no exception";
    EXPECT_TRUE(typeid(*o.object) == typeid(EStackOverflow)) << typeid(*o.object).name();
    region_detail::DiscardObject(o.object);
    EXPECT_EQ(error, kOverflowLastError) << "the last error after the caught overflow";
    TakeGuardPageBelow(first_guard);
    EXPECT_EQ(StackGuardPage(), first_guard);
  }
  EXPECT_FALSE(RearmStackGuard()) << "a guard page in place needs no re-arming";
}

namespace {

// A chain of regions, each under a frame of about 1.5 KiB, down to
// the end of the stack: the region that catches the overflow sits within a
// page or two of the guard, too close to put it back where it is.
struct Descent {
  bool retry_on_the_way_up;  // each level calls a region that overflows once more
  long levels_unwound;
  long retries_caught;
};
Descent* descent;

int __cdecl RegionDescent() {
  volatile char frame[1536];
  frame[0] = 1;
  try {
    return CallInRegion<Exception>(RegionDescent) + frame[0];
  } catch (const EStackOverflow&) {
    ++descent->levels_unwound;
    if (descent->retry_on_the_way_up) {
      try {
        CallInRegion<Exception>(FaultStackOverflowInSmallSteps);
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
  int guard_back;  // rounds after which the guard page was back at once
};

DWORD WINAPI RunOverflowRounds(void* param) {
  OverflowRounds* rounds = static_cast<OverflowRounds*>(param);
  descent = &rounds->descent;
  EnterOneRegion();
  void* const guard = StackGuardPage();
  for (int round = 0; round < 4; ++round) {
    try {
      CallInRegion<Exception>(RegionDescent);
    } catch (const EStackOverflow&) {
      ++rounds->caught;
    }
    // Before any region is entered again: the way up put it back.
    if (guard != nullptr && StackGuardPage() == guard) ++rounds->guard_back;
  }
  return 0x600D;
}

}  // namespace

// Every overflow is caught, however close to the end of the stack the
// previous one was. A thread that runs out with no guard page is ended by the
// system without a word (exit code 0 under Wine), or the whole process is.
TEST_F(ProtectedRegionTest, OverflowCaughtDeepInTheStackDoesNotLeaveTheNextOneUnguarded) {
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
    OverflowRounds rounds = {{c.retry, 0, 0}, 0, 0};
    HANDLE thread = CreateThread(nullptr, c.stack, RunOverflowRounds, &rounds,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr) << c.name << ": " << GetLastError();
    ASSERT_EQ(WaitForSingleObject(thread, 120000), WAIT_OBJECT_0) << c.name << ": still running";
    DWORD exit_code = 0;
    GetExitCodeThread(thread, &exit_code);
    CloseHandle(thread);
    EXPECT_EQ(exit_code, 0x600Du) << c.name << ": the thread did not finish its rounds";
    EXPECT_EQ(rounds.caught, 4) << c.name << ": overflows caught at the top";
    EXPECT_EQ(rounds.guard_back, 4) << c.name << ": rounds that left the guard page back";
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
    EnterOneRegion();
    run->guard_before = StackGuardPage();
    for (int round = 0; round < 3; ++round) {
      for (ForeignFunction fn : {OverflowLeavingNoGuard, FaultStackOverflow}) {
        try {
          CallInRegion<Exception>(fn);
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
      CallInRegion<Exception>(InnerRegionAroundAccessViolation);
    } catch (const EAccessViolation&) {
      ++run->caught;
    } catch (...) {
      ++run->wrong;
    }
    ProbeResult r = {};
    if (ProbeRegisters(RegionCatchO2, FaultAfterTrashingRegisters, &r) == -1 &&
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
TEST_F(ProtectedRegionTest, RegionsOnSeveralThreadsAtOnceKeepToTheirOwnThread) {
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

constexpr uintptr_t kPage = 4096;

// Plain frames, no region among them, from the caller down to `limit`; then
// `then` from there.
__attribute__((noinline)) int DescendTo(char* limit, int (*then)()) {
  volatile char frame[256];
  frame[0] = 0;
  if (static_cast<char*>(__builtin_frame_address(0)) > limit) {
    return DescendTo(limit, then) + frame[0];
  }
  return then();
}

// One thread's overflow, caught by a region too close to the guard page to
// put it back, and what becomes of the disarmed thread afterwards.
struct NoRoom {
  enum Way {
    kReturn,     // plain frames return to an outer region, which returns
    kThrow,      // a C++ exception from the plain frames leaves an outer region
    kEndThread,  // plain frames return to the thread's start, which ends
    kPark,       // the thread waits right there until released
  } way;
  HANDLE parked = nullptr;
  HANDLE release = nullptr;
  bool caught = false;
  long disarmed_then = -1;  // disarmed threads right after the catch
  void* guard_before = nullptr;
  void* guard_after = nullptr;  // right after the outer region
  long disarmed_after = -1;
};
NoRoom* no_room;

int __cdecl OverflowWithoutRoom() {
  try {
    CallInRegion<Exception>(FaultStackOverflowInSmallSteps);
  } catch (const EStackOverflow&) {
    no_room->caught = true;
  }
  no_room->disarmed_then = stack_guard_detail::DisarmedThreadCount();
  if (no_room->way == NoRoom::kPark) {
    SetEvent(no_room->parked);
    WaitForSingleObject(no_room->release, INFINITE);
  }
  return 0;
}

int __cdecl DescendThenOverflow() {
  DescendTo(static_cast<char*>(no_room->guard_before) + kPage * 3 / 2, OverflowWithoutRoom);
  if (no_room->way == NoRoom::kThrow) throw 42;
  return 1;
}

DWORD WINAPI RunNoRoom(void* param) {
  no_room = static_cast<NoRoom*>(param);
  EnterOneRegion();
  no_room->guard_before = StackGuardPage();
  if (no_room->guard_before == nullptr) return 2;
  if (no_room->way == NoRoom::kEndThread || no_room->way == NoRoom::kPark) {
    DescendThenOverflow();
    return 0;
  }
  try {
    CallInRegion<Exception>(DescendThenOverflow);
  } catch (int) {
  }
  no_room->guard_after = StackGuardPage();
  no_room->disarmed_after = stack_guard_detail::DisarmedThreadCount();
  return 0;
}

HANDLE StartNoRoom(NoRoom& run) {
  return CreateThread(nullptr, 256 * 1024, RunNoRoom, &run, STACK_SIZE_PARAM_IS_A_RESERVATION,
                      nullptr);
}

DWORD Join(HANDLE thread) {
  DWORD exit_code = 1;
  if (WaitForSingleObject(thread, 60000) != WAIT_OBJECT_0) return 0xDEAD;
  GetExitCodeThread(thread, &exit_code);
  CloseHandle(thread);
  return exit_code;
}

// Runs `fn` on this thread (stack 0) or on a new one with that much stack
// reserved, and gives its exit code; 0xDEAD when it did not end in time,
// 0xBAD when no thread could be made.
DWORD RunWithStack(SIZE_T stack, LPTHREAD_START_ROUTINE fn, void* arg) {
  if (stack == 0) return fn(arg);
  HANDLE thread = CreateThread(nullptr, stack, fn, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return thread != nullptr ? Join(thread) : 0xBAD;
}

}  // namespace

// An overflow caught with no room to re-arm leaves the thread disarmed; the
// first way out of a region with room puts the guard page back, whether
// the region returns or a C++ exception leaves it.
TEST_F(ProtectedRegionTest, OverflowCaughtWithoutRoomIsRearmedByTheNextWayOutOfARegion) {
  const long disarmed = stack_guard_detail::DisarmedThreadCount();
  const struct {
    const char* name;
    NoRoom::Way way;
  } cases[] = {
      {"returned through plain frames to an outer region", NoRoom::kReturn},
      {"a C++ exception leaving an outer region", NoRoom::kThrow},
  };
  for (const auto& c : cases) {
    NoRoom run{c.way};
    HANDLE thread = StartNoRoom(run);
    ASSERT_NE(thread, nullptr) << GetLastError();
    EXPECT_EQ(Join(thread), 0u) << c.name;
    EXPECT_TRUE(run.caught) << c.name;
    EXPECT_EQ(run.disarmed_then, disarmed + 1) << c.name << ": the overflow was caught with room";
    EXPECT_NE(run.guard_before, nullptr) << c.name;
    EXPECT_EQ(run.guard_after, run.guard_before) << c.name << ": guard page after the region";
    EXPECT_EQ(run.disarmed_after, disarmed) << c.name << ": still disarmed after the region";
  }
}

// A thread that ends while disarmed does not leave the count up (every region
// on every thread would take the slow look-up from then on).
TEST_F(ProtectedRegionTest, ThreadThatEndsDisarmedNoLongerCounts) {
  const long disarmed = stack_guard_detail::DisarmedThreadCount();
  NoRoom run{NoRoom::kEndThread};
  HANDLE thread = StartNoRoom(run);
  ASSERT_NE(thread, nullptr) << GetLastError();
  EXPECT_EQ(Join(thread), 0u);
  EXPECT_TRUE(run.caught);
  EXPECT_EQ(run.disarmed_then, disarmed + 1) << "the overflow was caught with room";
  EXPECT_EQ(stack_guard_detail::DisarmedThreadCount(), disarmed) << "after the thread ended";
}

namespace {

int __cdecl LastErrorSeen() { return static_cast<int>(GetLastError()); }

int __cdecl SetLastErrorTo4321() {
  SetLastError(4321);
  return 0;
}

}  // namespace

// While another thread is disarmed, a region neither clobbers the last error
// the code it calls finds on entry nor the one it leaves on return.
TEST_F(ProtectedRegionTest, RegionKeepsTheLastErrorWhileAnotherThreadIsDisarmed) {
  const long disarmed = stack_guard_detail::DisarmedThreadCount();
  NoRoom run{NoRoom::kPark};
  run.parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  run.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = StartNoRoom(run);
  ASSERT_NE(thread, nullptr) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(run.parked, 60000), WAIT_OBJECT_0);
  ASSERT_EQ(stack_guard_detail::DisarmedThreadCount(), disarmed + 1);

  SetLastError(1234);
  const int on_entry = CallInRegion<Exception>(LastErrorSeen);
  CallInRegion<Exception>(SetLastErrorTo4321);
  const DWORD on_exit = GetLastError();
  EXPECT_EQ(on_entry, 1234) << "the last error the foreign code found";
  EXPECT_EQ(on_exit, 4321u) << "the last error after the region";

  SetEvent(run.release);
  EXPECT_EQ(Join(thread), 0u);
  CloseHandle(run.parked);
  CloseHandle(run.release);
}

namespace {

struct Recursion {
  ForeignFunction fn;
  int caught = 0;
  int wrong = 0;
};

DWORD WINAPI RunRecursions(void* param) {
  Recursion* r = static_cast<Recursion*>(param);
  for (int call = 0; call < 3; ++call) {
    try {
      CallInRegion<Exception>(r->fn);
      ++r->wrong;
    } catch (const EStackOverflow& e) {
      if (e.Message() == UnicodeString(L"スタックオーバーフロー")) {
        ++r->caught;
      } else {
        ++r->wrong;
      }
    } catch (...) {
      ++r->wrong;
    }
  }
  return 0x600D;
}

}  // namespace

// A library that recurses until its stack runs out, in small frames and in
// frames of a page: caught call after call, on this thread and on threads
// of several stack sizes. A thread the overflow ends instead ends with 0.
TEST_F(ProtectedRegionTest, RecursionInALibraryIsCaughtCallAfterCallOnEveryThread) {
  HMODULE module = LoadLibraryW(L"runtime_fixture.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  const char* const exports[] = {"RecurseInSmallFrames", "RecurseInPageFrames"};
  const struct {
    const char* name;
    SIZE_T stack;  // 0: this thread
  } threads[] = {
      {"this thread", 0},
      {"256 KiB", 256 * 1024},
      {"1 MiB", 1024 * 1024},
      {"16 MiB", 16 * 1024 * 1024},
  };
  for (const char* name : exports) {
    Recursion r;
    r.fn = reinterpret_cast<ForeignFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(r.fn, nullptr) << name;
    for (const auto& t : threads) {
      r.caught = r.wrong = 0;
      const DWORD exit_code = RunWithStack(t.stack, RunRecursions, &r);
      EXPECT_EQ(exit_code, 0x600Du) << name << ", " << t.name << ": the thread did not finish";
      EXPECT_EQ(r.caught, 3) << name << ", " << t.name;
      EXPECT_EQ(r.wrong, 0) << name << ", " << t.name;
    }
  }
  FreeLibrary(module);
}

namespace {

// Where the stack pointer was when a stack overflow was raised on the
// watched thread, as the first handler of all sees it.
DWORD watched_thread;
uintptr_t overflow_sp;

LONG CALLBACK RecordOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW &&
      GetCurrentThreadId() == watched_thread) {
#if defined(__x86_64__)
    overflow_sp = pointers->ContextRecord->Rsp;
#else
    overflow_sp = pointers->ContextRecord->Esp;
#endif
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

struct Room {
  ForeignFunction fn;
  uintptr_t least = ~uintptr_t{0};  // the smallest room seen below an overflow
  int caught = 0;
};

DWORD WINAPI MeasureRoom(void* param) {
  Room* r = static_cast<Room*>(param);
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(&info, &info, sizeof info);
  const uintptr_t bottom = reinterpret_cast<uintptr_t>(info.AllocationBase);
  watched_thread = GetCurrentThreadId();
  for (int call = 0; call < 3; ++call) {
    overflow_sp = 0;
    try {
      CallInRegion<Exception>(r->fn);
    } catch (const EStackOverflow&) {
      ++r->caught;
    }
    const uintptr_t room = overflow_sp > bottom ? overflow_sp - bottom : 0;
    if (room < r->least) r->least = room;
  }
  return 0x600D;
}

}  // namespace

// An overflow is raised with the guaranteed room still below it, call after
// call (each re-arm keeps it), on every thread: room for the dispatcher and
// for a handler of the library's own. Without it the system has a page or
// so left, and 32-bit Wine 10 ends the process there.
TEST_F(ProtectedRegionTest, OverflowIsRaisedWithTheGuaranteedRoomBelowIt) {
  // The guarantee: the overflow is raised at a guard page at least that far
  // above the stack's end.
  constexpr uintptr_t kLeastRoom = 64 * 1024;
  HMODULE module = LoadLibraryW(L"runtime_fixture.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  PVOID handler = AddVectoredExceptionHandler(1, RecordOverflow);
  ASSERT_NE(handler, nullptr);
  const char* const exports[] = {"RecurseInSmallFrames", "RecurseInPageFrames"};
  const struct {
    const char* name;
    SIZE_T stack;  // 0: this thread
  } threads[] = {{"this thread", 0}, {"256 KiB", 256 * 1024}, {"1 MiB", 1024 * 1024}};
  for (const char* name : exports) {
    for (const auto& t : threads) {
      Room r;
      r.fn =
          reinterpret_cast<ForeignFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
      ASSERT_NE(r.fn, nullptr) << name;
      const DWORD exit_code = RunWithStack(t.stack, MeasureRoom, &r);
      EXPECT_EQ(exit_code, 0x600Du) << name << ", " << t.name << ": the thread did not finish";
      EXPECT_EQ(r.caught, 3) << name << ", " << t.name;
      EXPECT_GE(r.least, kLeastRoom) << name << ", " << t.name << ": bytes left below the overflow";
    }
  }
  RemoveVectoredExceptionHandler(handler);
  FreeLibrary(module);
}

namespace {

// Foreign code that takes the stack's guard page and returns, or faults,
// leaving a last error of its own.
constexpr DWORD kForeignLastError = 5678;

int __cdecl TakeGuardPageAndReturn() {
  if (!TakeGuardPage()) return -2;
  SetLastError(kForeignLastError);
  return 7;
}

int __cdecl TakeGuardPageAndDivide() {
  if (!TakeGuardPage()) return -2;
  SetLastError(kForeignLastError);
  return FaultIntDivide();
}

int __cdecl TakeGuardPageAndThrow() {
  if (!TakeGuardPage()) return -2;
  throw 42;
}

}  // namespace

// Foreign code that leaves the stack without its guard page (it caught an
// overflow of its own, or took PAGE_GUARD off) finds it back after the
// region, whichever way the region ends, with the code's last error kept
// when it returns.
TEST_F(ProtectedRegionTest, GuardPageTheForeignCodeTookIsBackAfterTheRegion) {
  EnterOneRegion();
  void* const guard = StackGuardPage();
  ASSERT_NE(guard, nullptr) << "the stack has no guard page to begin with";
  enum Ending { kReturns, kFaults, kThrows };
  const struct {
    const char* name;
    ForeignFunction fn;
    Ending ending;
  } rows[] = {
      {"returns", TakeGuardPageAndReturn, kReturns},
      {"divides by zero", TakeGuardPageAndDivide, kFaults},
      {"throws a C++ exception", TakeGuardPageAndThrow, kThrows},
  };
  for (const auto& row : rows) {
    for (int round = 1; round <= 2; ++round) {
      SetLastError(0);
      Ending ending = kReturns;
      int result = 0;
      try {
        result = CallInRegion<Exception>(row.fn);
      } catch (const EDivByZero&) {
        ending = kFaults;
      } catch (int) {
        ending = kThrows;
      }
      const DWORD error = GetLastError();
      EXPECT_EQ(ending, row.ending) << row.name;
      if (row.ending == kReturns) {
        EXPECT_EQ(result, 7) << row.name;
        EXPECT_EQ(error, kForeignLastError) << row.name << ": the last error after the region";
      }
      EXPECT_EQ(StackGuardPage(), guard) << row.name << ", round " << round << ": guard page at "
                                         << StackGuardPage() << ", expected at " << guard;
    }
  }
  // And a real overflow after them is caught.
  EXPECT_THROW(CallInRegion<Exception>(FaultStackOverflow), EStackOverflow);
  EXPECT_EQ(StackGuardPage(), guard);
}

namespace {

// Foreign code that raises its thread's stack guarantee to all but the top
// 16 KiB of the stack, which the system allows.
int __cdecl RaiseGuaranteeNearlyToTheTop() {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(&info, &info, sizeof info);
  char* const bottom = static_cast<char*>(info.AllocationBase);
  ULONG size = static_cast<ULONG>(stack_guard_detail::StackTop() - bottom - 16 * 1024);
  return SetThreadStackGuarantee(&size) ? 0 : -1;
}

// A guarantee raised near the top, then a region that returns; with
// `overflow_around`, an overflow right after the raise and another at the
// end.
struct RaisedGuarantee {
  bool overflow_around = false;
  int raised = -2;
  bool first_overflow = false;   // the overflow after the raised guarantee
  int next = 0;                  // what the next region's code returned
  bool overflow = false;         // the next region raised an overflow instead
  bool second_overflow = false;  // and a later overflow is caught again
  long disarmed = -1;
  bool guard_in_place = false;
};

DWORD WINAPI RunRaisedGuarantee(void* param) {
  RaisedGuarantee* r = static_cast<RaisedGuarantee*>(param);
  EnterOneRegion();
  void* const guard = StackGuardPage();
  r->raised = CallInRegion<Exception>(RaiseGuaranteeNearlyToTheTop);
  if (r->overflow_around) {
    try {
      CallInRegion<Exception>(FaultStackOverflow);
    } catch (const EStackOverflow&) {
      r->first_overflow = true;
    }
  }
  try {
    r->next = CallInRegion<Exception>(ReturnSeven);
  } catch (const EStackOverflow&) {
    r->overflow = true;
  }
  if (r->overflow_around) {
    try {
      CallInRegion<Exception>(FaultStackOverflow);
    } catch (const EStackOverflow&) {
      r->second_overflow = true;
    }
  }
  r->disarmed = stack_guard_detail::DisarmedThreadCount();
  r->guard_in_place = guard != nullptr && StackGuardPage() == guard;
  return 0;
}

}  // namespace

// A guarantee the foreign code raised does not move the place of the guard
// page: one put near the top would leave later regions no room.
TEST_F(ProtectedRegionTest, GuaranteeRaisedByTheForeignCodeLeavesTheGuardPageWhereItWas) {
  const long disarmed = stack_guard_detail::DisarmedThreadCount();
  RaisedGuarantee r;
  EXPECT_EQ(RunWithStack(1024 * 1024, RunRaisedGuarantee, &r), 0u);
  ASSERT_EQ(r.raised, 0) << "the system refused the guarantee";
  EXPECT_FALSE(r.overflow) << "the next region raised a stack overflow";
  EXPECT_EQ(r.next, 7);
  EXPECT_EQ(r.disarmed, disarmed);
  EXPECT_TRUE(r.guard_in_place) << "the guard page moved";
}

namespace {

// A thread that is left without a guard page deep in its stack, too close
// to the end to put one back: its first region entered there, or foreign
// code called there that takes the guard page.
struct TooDeep {
  bool prepared;               // a region ran at the top before going down
  ForeignFunction deep_first;  // called in a region down there first, or null
  bool ran = false;            // the foreign code down there ran
  bool overflow = false;       // a region down there raised the overflow instead
  long disarmed_deep = -1;
  bool rearmed = false;  // RearmStackGuard back at the top
  long disarmed_after = -1;
  char* place = nullptr;  // where the guard page belongs
  void* guard_after = nullptr;
};
TooDeep* too_deep;

int __cdecl NoteRan() {
  too_deep->ran = true;
  return 0;
}

int AtDepth() {
  if (too_deep->deep_first != nullptr) CallInRegion<Exception>(too_deep->deep_first);
  try {
    CallInRegion<Exception>(NoteRan);
  } catch (const EStackOverflow&) {
    too_deep->overflow = true;
  }
  too_deep->disarmed_deep = stack_guard_detail::DisarmedThreadCount();
  return 0;
}

DWORD WINAPI RunTooDeep(void* param) {
  too_deep = static_cast<TooDeep*>(param);
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(&info, &info, sizeof info);
  too_deep->place = static_cast<char*>(info.AllocationBase) + stack_guard_detail::kStackGuarantee;
  if (too_deep->prepared) EnterOneRegion();
  DescendTo(too_deep->place + kPage * 3 / 2, AtDepth);
  too_deep->rearmed = RearmStackGuard();
  too_deep->disarmed_after = stack_guard_detail::DisarmedThreadCount();
  too_deep->guard_after = StackGuardPage();
  return 0;
}

}  // namespace

// A region entered where the guard page cannot be put back leaves the
// thread disarmed, and the regions after it there raise the overflow instead
// of running foreign code unguarded. Back where there is room,
// RearmStackGuard re-arms the thread at once.
TEST_F(ProtectedRegionTest, ThreadLeftWithoutRoomForItsGuardPageIsDisarmedUntilRearmed) {
  const long disarmed = stack_guard_detail::DisarmedThreadCount();
  const struct {
    const char* name;
    bool prepared;
    ForeignFunction deep_first;
  } rows[] = {
      {"first region of the thread entered too deep", false, nullptr},
      {"foreign code called too deep takes the guard page", true, TakeGuardPageAndReturn},
  };
  for (const auto& row : rows) {
    TooDeep run{row.prepared, row.deep_first};
    EXPECT_EQ(RunWithStack(1024 * 1024, RunTooDeep, &run), 0u) << row.name;
    EXPECT_FALSE(run.ran) << row.name << ": foreign code ran with no guard page below it";
    EXPECT_TRUE(run.overflow) << row.name;
    EXPECT_EQ(run.disarmed_deep, disarmed + 1) << row.name << ": disarmed threads down there";
    EXPECT_TRUE(run.rearmed) << row.name;
    EXPECT_EQ(run.disarmed_after, disarmed) << row.name << ": still disarmed after RearmStackGuard";
    EXPECT_EQ(run.guard_after, run.place) << row.name << ": guard page at the top";
  }
}

namespace {

// Runs `fn` on a stack of `size` bytes made here, laid out as Wine lays out
// a thread's (a no-access page, the guard page, then committed pages), with
// the thread's block pointing at it for the time.
extern "C" void __cdecl RunOnStack(void (*fn)(), char* top);
#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl RunOnStack\n"
    "RunOnStack:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  leaq -32(%rdx), %rsp\n"
    "  callq *%rcx\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  retq\n");
#else
__asm__(
    ".text\n"
    ".globl _RunOnStack\n"
    "_RunOnStack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 12(%ebp), %esp\n"
    "  calll *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  retl\n");
#endif

struct MadeStack {
  SIZE_T size;
  char* bottom = nullptr;
  void* guard_before = nullptr;
  void* guard_inside = nullptr;  // as the code in the thread's first region saw it
  void* guard_after = nullptr;
};
MadeStack* made_stack;

int __cdecl NoteGuardInside() {
  made_stack->guard_inside = StackGuardPage();
  return 0;
}

void OnMadeStack() {
  made_stack->guard_before = StackGuardPage();
  CallInRegion<Exception>(NoteGuardInside);
  made_stack->guard_after = StackGuardPage();
}

// The thread's block: the stack's top, its limit and its reservation's low
// end.
struct StackFields {
  void** base;
  void** limit;
  void** bottom;
};
StackFields ThreadStackFields() {
  char* teb;  // the block's own address, from its self pointer
#if defined(__x86_64__)
  __asm__("movq %%gs:0x30, %0" : "=r"(teb));
  return {reinterpret_cast<void**>(teb + 8), reinterpret_cast<void**>(teb + 16),
          reinterpret_cast<void**>(teb + 0x1478)};
#else
  __asm__("movl %%fs:0x18, %0" : "=r"(teb));
  return {reinterpret_cast<void**>(teb + 4), reinterpret_cast<void**>(teb + 8),
          reinterpret_cast<void**>(teb + 0xE0C)};
#endif
}

DWORD WINAPI RunOnMadeStack(void* param) {
  made_stack = static_cast<MadeStack*>(param);
  char* const bottom =
      static_cast<char*>(VirtualAlloc(nullptr, made_stack->size, MEM_RESERVE, PAGE_NOACCESS));
  if (bottom == nullptr) return 2;
  made_stack->bottom = bottom;
  VirtualAlloc(bottom, made_stack->size, MEM_COMMIT, PAGE_READWRITE);
  DWORD old;
  VirtualProtect(bottom, kPage, PAGE_NOACCESS, &old);
  VirtualProtect(bottom + kPage, kPage, PAGE_READWRITE | PAGE_GUARD, &old);
  const StackFields fields = ThreadStackFields();
  void* const saved[] = {*fields.base, *fields.limit, *fields.bottom};
  *fields.base = bottom + made_stack->size;
  *fields.limit = bottom + 2 * kPage;
  *fields.bottom = bottom;
  RunOnStack(OnMadeStack, bottom + made_stack->size - 64);
  *fields.base = saved[0];
  *fields.limit = saved[1];
  *fields.bottom = saved[2];
  VirtualFree(bottom, 0, MEM_RELEASE);
  return 0;
}

}  // namespace

// A stack too small to give up the guarantee's room keeps the system's guard
// page where it is; one of 256 KiB is prepared. Wine gives no thread less
// than 1 MiB, so the stack is made here.
TEST_F(ProtectedRegionTest, StackUnder256KiBKeepsTheSystemsGuardPage) {
  const struct {
    SIZE_T size;
    uintptr_t guard_after;  // where the guard page is in and after the region
  } rows[] = {
      {128 * 1024, kPage},
      {256 * 1024, stack_guard_detail::kStackGuarantee},
  };
  for (const auto& row : rows) {
    MadeStack run{row.size};
    EXPECT_EQ(RunWithStack(1024 * 1024, RunOnMadeStack, &run), 0u) << row.size;
    EXPECT_EQ(run.guard_before, run.bottom + kPage) << row.size << ": the made stack's guard";
    EXPECT_EQ(run.guard_inside, run.bottom + row.guard_after)
        << row.size / 1024 << " KiB stack: guard page inside the first region";
    EXPECT_EQ(run.guard_after, run.bottom + row.guard_after)
        << row.size / 1024 << " KiB stack: guard page after the first region";
  }
}

namespace {

// A region entered one small step deeper each time, down to the guard
// page: whichever store of its entry or of its way out touches the guard
// page first, the overflow reaches a frame that can take it. The step is the
// smallest a caller's stack pointer moves by (the calling convention keeps
// it 4-byte aligned on i386, 16-byte on x86_64), so every store of the frame
// is the first to touch the guard page at some step. With the gate shut, as
// on a processor whose time-stamp counter is not invariant, every way out
// makes the guard page's check, a call below the frame's lowest slot.
#if defined(__x86_64__)
constexpr size_t kSweepStep = 16;
#else
constexpr size_t kSweepStep = 4;
#endif

struct Sweep {
  bool gate_shut;
  char* limit = nullptr;  // the plain frames go down to here, within a page or two of the guard
  size_t step = 0;        // and then that many bytes more
  int returned = 0;
  int overflows = 0;
};
Sweep* sweep;

int __cdecl EnterSweepRegion() { return CallInRegion<Exception>(ReturnSeven); }

#if defined(__i386__)
// Calls `fn` with the stack pointer `bytes` lower than a plain call leaves
// it: the sweep's steps below the 16 bytes alloca moves by. The unwind data
// lets the overflow's C++ exception through.
extern "C" int __cdecl CallLowered(int (*fn)(), size_t bytes);
__asm__(
    ".text\n"
    ".globl _CallLowered\n"
    "_CallLowered:\n"
    "  .cfi_startproc\n"
    "  pushl %ebp\n"
    "  .cfi_def_cfa_offset 8\n"
    "  .cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    "  .cfi_def_cfa_register %ebp\n"
    "  subl 12(%ebp), %esp\n"
    "  calll *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  .cfi_restore %ebp\n"
    "  .cfi_def_cfa %esp, 4\n"
    "  retl\n"
    "  .cfi_endproc\n");
#endif

__attribute__((noinline)) int StepAndEnter() {
  volatile char* const gap = static_cast<char*>(__builtin_alloca(sweep->step / 16 * 16 + 16));
  gap[0] = 0;
#if defined(__i386__)
  return CallLowered(EnterSweepRegion, sweep->step % 16) + gap[0];
#else
  return EnterSweepRegion() + gap[0];
#endif
}

int __cdecl DescendAndSweep() { return DescendTo(sweep->limit, StepAndEnter); }

DWORD SweepDownTo(char* guard) {
  for (sweep->step = 0; sweep->step < 3 * kPage; sweep->step += kSweepStep) {
    try {
      if (CallInRegion<Exception>(DescendAndSweep) == 7) ++sweep->returned;
    } catch (const EStackOverflow&) {
      ++sweep->overflows;
    }
    // An overflow caught down there without room leaves the thread disarmed
    // until the next region entry with room.
    EnterOneRegion();
    if (StackGuardPage() != guard) return 3;
  }
  return 0x600D;
}

DWORD WINAPI RunSweep(void* param) {
  sweep = static_cast<Sweep*>(param);
  EnterOneRegion();
  char* const guard = static_cast<char*>(StackGuardPage());
  if (guard == nullptr) return 2;
  sweep->limit = guard + 3 * kPage;
  // Shut once the thread is prepared: its preparation measured the gate.
  const uint32_t gate = stack_guard_detail::StackGuardGateTicks;
  if (sweep->gate_shut) stack_guard_detail::StackGuardGateTicks = 0;
  const DWORD result = SweepDownTo(guard);
  stack_guard_detail::StackGuardGateTicks = gate;
  return result;
}

}  // namespace

// On x86_64 the region's frame is found through its unwind data: an
// overflow raised by the frame's own lowest store, before the frame holds
// its state, must go to the frames outside, never to the region's handler.
// No region takes a fault of a region's own way out: on i386, where that way
// stores below fn's return address (the modes fn left, the return address of
// the guard page's check), the entry must have touched that stack already.
TEST_F(ProtectedRegionTest, RegionEnteredAtEveryDepthDownToTheGuardPageLetsTheOverflowOut) {
  for (const bool gate_shut : {false, true}) {
    const char* const gate = gate_shut ? "gate shut" : "gate as measured";
    Sweep run{gate_shut};
    EXPECT_EQ(RunWithStack(1024 * 1024, RunSweep, &run), 0x600Du)
        << gate << ": the sweep did not finish (3: the guard page was not back)";
    EXPECT_GT(run.returned, 0) << gate << ": no region down there returned";
    EXPECT_GT(run.overflows, 0) << gate << ": no region down there overflowed";
    EXPECT_EQ(run.returned + run.overflows, static_cast<int>(3 * kPage / kSweepStep)) << gate;
  }
}

// What foreign code can leave in the thread's block for the stack: a
// guarantee raised near the top before an overflow, the stack's low end
// moved, a system without stack guarantees.

// A guarantee raised by foreign code, then an overflow: the region puts the
// guard page back where its own guarantee wants it, and the next regions
// run and catch their overflows.
TEST_F(ProtectedRegionTest, GuaranteeRaisedByTheForeignCodeDoesNotPlaceTheGuardAfterAnOverflow) {
  const long disarmed = stack_guard_detail::DisarmedThreadCount();
  RaisedGuarantee r;
  r.overflow_around = true;
  EXPECT_EQ(RunWithStack(1024 * 1024, RunRaisedGuarantee, &r), 0u);
  ASSERT_EQ(r.raised, 0) << "the system refused the guarantee";
  EXPECT_TRUE(r.first_overflow);
  EXPECT_FALSE(r.overflow) << "the next region raised a stack overflow instead of running";
  EXPECT_EQ(r.next, 7);
  EXPECT_TRUE(r.second_overflow);
  EXPECT_EQ(r.disarmed, disarmed);
  EXPECT_TRUE(r.guard_in_place) << "the guard page is not where the region's guarantee puts it";
}

namespace {

// Foreign code that writes one of the block's stack bounds and returns at
// once (too short for the gate's check), or faults after it: the region
// puts back each bound it contradicts, on both ways out.
thread_block::StackBounds bounds_at_entry;
int __cdecl RaiseStackLimit() {
  thread_block::Write(thread_block::kStackLimit, bounds_at_entry.base - 0x1000);
  return 1;
}
int __cdecl LowerStackBase() {
  thread_block::Write(thread_block::kStackBase, static_cast<char*>(__builtin_frame_address(0)));
  return 2;
}
int __cdecl RaiseDeallocationStack() {
  thread_block::Write(thread_block::kDeallocationStack, bounds_at_entry.base - 0x20000);
  return 3;
}
int __cdecl LimitBelowTheReservation() {
  thread_block::Write(thread_block::kStackLimit, bounds_at_entry.deallocation - 0x1000);
  return 4;
}
int __cdecl RaiseDeallocationStackAndFault() {
  thread_block::Write(thread_block::kDeallocationStack, bounds_at_entry.base - 0x20000);
  RaiseException(0xE0000001, 0, 0, nullptr);
  return 5;
}
// What the system does as the stack grows: a lower StackLimit inside the
// reservation is no damage and stays.
int __cdecl LowerStackLimitInside() {
  thread_block::Write(thread_block::kStackLimit, bounds_at_entry.limit - 0x1000);
  return 6;
}

struct BoundsRun {
  ForeignFunction fn;
  thread_block::StackBounds before{}, after{};
};

DWORD WINAPI RunBounds(void* param) {
  BoundsRun* r = static_cast<BoundsRun*>(param);
  EnterOneRegion();
  r->before = bounds_at_entry = {thread_block::StackBase(), thread_block::StackLimit(),
                                 thread_block::DeallocationStack()};
  try {
    CallInRegion<Exception>(r->fn);
  } catch (const Exception&) {
  }
  r->after = {thread_block::StackBase(), thread_block::StackLimit(),
              thread_block::DeallocationStack()};
  // The thread ends on sound bounds whatever the region did.
  thread_block::Write(thread_block::kStackBase, r->before.base);
  thread_block::Write(thread_block::kStackLimit, r->before.limit);
  thread_block::Write(thread_block::kDeallocationStack, r->before.deallocation);
  return 0;
}

}  // namespace

TEST_F(ProtectedRegionTest, StackBoundsChangedByForeignCodeArePutBackOnEveryWayOut) {
  const struct {
    const char* name;
    ForeignFunction fn;
    bool limit_lowered;
  } rows[] = {
      {"StackLimit raised above the frames", RaiseStackLimit, false},
      {"StackBase lowered to the foreign frame", LowerStackBase, false},
      {"DeallocationStack raised", RaiseDeallocationStack, false},
      {"StackLimit below the reservation", LimitBelowTheReservation, false},
      {"DeallocationStack raised, then a fault", RaiseDeallocationStackAndFault, false},
      {"StackLimit lowered inside the reservation", LowerStackLimitInside, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BoundsRun r{row.fn};
    EXPECT_EQ(RunWithStack(1024 * 1024, RunBounds, &r), 0u);
    EXPECT_EQ(r.after.base, r.before.base);
    EXPECT_EQ(r.after.deallocation, r.before.deallocation);
    EXPECT_EQ(r.after.limit, row.limit_lowered ? r.before.limit - 0x1000 : r.before.limit);
  }
}

namespace {

// Foreign code that moves the block's low end of the stack, as a library
// that switched stacks and forgot to put it back leaves it, and then waits
// long enough for the region's gate to make the thorough check.
char* moved_to = nullptr;
int __cdecl MoveStackLowEndAndWait() {
  thread_block::Write(thread_block::kDeallocationStack, moved_to);
  Sleep(1);
  return 3;
}

struct MovedLowEnd {
  char* bottom = nullptr;
  char* after_region = nullptr;
  char* after_check = nullptr;
  bool overflow = false;
  const char* other = nullptr;  // the class of anything else the overflow came as
};

DWORD WINAPI RunMovedLowEnd(void* param) {
  MovedLowEnd* r = static_cast<MovedLowEnd*>(param);
  EnterOneRegion();
  r->bottom = stack_guard_detail::StackBottom();
  moved_to = r->bottom + 256 * 1024;
  CallInRegion<Exception>(MoveStackLowEndAndWait);
  r->after_region = stack_guard_detail::StackBottom();
  // Code outside any region (a DllMain) moves it too; the press's own check
  // puts it back.
  thread_block::Write(thread_block::kDeallocationStack, moved_to);
  CheckStackGuard();
  r->after_check = stack_guard_detail::StackBottom();
  try {
    CallInRegion<Exception>(FaultStackOverflow);
  } catch (const EStackOverflow&) {
    r->overflow = true;
  } catch (const Exception& e) {
    r->other = typeid(e).name();
  }
  return 0;
}

}  // namespace

// The stack's low end in the thread's block, moved by foreign code, comes
// back from the stack's real allocation with the guard page's check, and
// the next overflow is still reported as one.
TEST_F(ProtectedRegionTest, StackLowEndMovedByForeignCodeIsPutBack) {
  MovedLowEnd r;
  EXPECT_EQ(RunWithStack(1024 * 1024, RunMovedLowEnd, &r), 0u);
  ASSERT_NE(r.bottom, nullptr);
  EXPECT_EQ(r.after_region, r.bottom) << "after a region";
  EXPECT_EQ(r.after_check, r.bottom) << "after CheckStackGuard";
  EXPECT_TRUE(r.overflow) << "the overflow came as " << (r.other ? r.other : "nothing");
}

namespace {

stack_guard_detail::SetGuaranteeFunction __cdecl NoGuaranteeFunction() { return nullptr; }

struct WithoutGuarantee {
  void* guard_before = nullptr;
  void* guard_after = nullptr;
  char* place = nullptr;  // where a prepared thread's guard page goes
  int result = 0;
  bool fault_caught = false;
  bool noted_missing = false;
  ULONG guarantee = 1;
};

DWORD WINAPI RunWithoutGuarantee(void* param) {
  WithoutGuarantee* r = static_cast<WithoutGuarantee*>(param);
  r->guard_before = StackGuardPage();
  r->place = stack_guard_detail::StackBottom() + stack_guard_detail::kStackGuarantee;
  r->result = CallInRegion<Exception>(ReturnSeven);
  try {
    CallInRegion<Exception>(FaultIntDivide);
  } catch (const EDivByZero&) {
    r->fault_caught = true;
  }
  r->noted_missing = stack_guard_detail::NoStackGuarantee();
  r->guarantee = thread_block::GuaranteedStackBytes();
  r->guard_after = StackGuardPage();
  return 0;
}

}  // namespace

// A system without SetThreadStackGuarantee (32-bit Windows before Vista and
// Server 2003 SP1): regions run and catch faults, the guarantee is noted
// missing, and the thread's guard page stays where the system put it.
TEST_F(ProtectedRegionTest, SystemWithoutStackGuaranteesRunsRegionsAndLeavesTheGuardPage) {
  if (!stack_guard_detail::kGuaranteeMayBeMissing) {
    GTEST_SKIP() << "every x86_64 Windows has stack guarantees";
  }
  const stack_guard_detail::GuaranteeLookup system =
      stack_guard_detail::SetGuaranteeLookup(NoGuaranteeFunction);
  WithoutGuarantee r;
  const DWORD exit_code = RunWithStack(1024 * 1024, RunWithoutGuarantee, &r);
  stack_guard_detail::SetGuaranteeLookup(system);
  stack_guard_detail::ForgetMissingGuarantee();
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(r.result, 7);
  EXPECT_TRUE(r.fault_caught);
  EXPECT_TRUE(r.noted_missing);
  EXPECT_EQ(r.guarantee, 0u) << "the thread got a guarantee";
  ASSERT_NE(r.guard_before, nullptr) << "the system's own guard page";
  EXPECT_NE(r.guard_before, static_cast<void*>(r.place));
  EXPECT_EQ(r.guard_after, r.guard_before) << "the guard page moved";
}
