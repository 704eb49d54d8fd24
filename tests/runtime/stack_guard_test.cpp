// The stack overflow as the region catches it: the guard page back after
// each one, however deep it was caught, on every thread; a thread marked
// for a missing guard page and what the mark must not disturb; and
// recursions in a foreign library.
#include "runtime/stack_guard.h"

#include <vector>

#include "test_support.h"

using GuardTest = FpuRestoringTest;

namespace {

// Where the stack's guard page is (the highest one below the caller: a
// stack prepared for regions on 64-bit Wine may keep the system's own at the
// very end as well), or null when it has none.
void* StackGuardPage() {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(&info, &info, sizeof info);
  char* const bottom = static_cast<char*>(info.AllocationBase);
  void* guard = nullptr;
  for (char* p = bottom; p < reinterpret_cast<char*>(&info);) {
    if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.AllocationBase != bottom) break;
    if (info.State == MEM_COMMIT && (info.Protect & PAGE_GUARD)) guard = info.BaseAddress;
    p = static_cast<char*>(info.BaseAddress) + info.RegionSize;
  }
  return guard;
}

// Prepares the calling thread's stack for regions, as its first region
// does.
void EnterOneRegion() { CallGuarded<Exception>(ReturnSeven); }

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
  EnterOneRegion();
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
  int guard_back;  // rounds after which the guard page was back at once
};

DWORD WINAPI RunOverflowRounds(void* param) {
  OverflowRounds* rounds = static_cast<OverflowRounds*>(param);
  descent = &rounds->descent;
  EnterOneRegion();
  void* const guard = StackGuardPage();
  for (int round = 0; round < 4; ++round) {
    try {
      CallGuarded<Exception>(GuardedDescent);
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
TEST_F(GuardTest, OverflowCaughtDeepInTheStackDoesNotLeaveTheNextOneUnguarded) {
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
// put it back, and what happens to the mark afterwards.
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
  long marked_then = -1;  // marked threads right after the catch
  void* guard_before = nullptr;
  void* guard_after = nullptr;  // right after the outer region
  long marked_after = -1;
};
NoRoom* no_room;

int __cdecl OverflowWithoutRoom() {
  try {
    CallGuarded<Exception>(FaultStackOverflowInSmallSteps);
  } catch (const EStackOverflow&) {
    no_room->caught = true;
  }
  no_room->marked_then = stack_guard_detail::UnarmedThreadCount();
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
    CallGuarded<Exception>(DescendThenOverflow);
  } catch (int) {
  }
  no_room->guard_after = StackGuardPage();
  no_room->marked_after = stack_guard_detail::UnarmedThreadCount();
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

// An overflow caught with no room to re-arm leaves the thread marked; the
// first way out of a region with room puts the guard page back, whether
// the region returns or a C++ exception leaves it.
TEST_F(GuardTest, OverflowCaughtWithoutRoomIsReArmedByTheNextWayOutOfARegion) {
  const long marked = stack_guard_detail::UnarmedThreadCount();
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
    EXPECT_EQ(run.marked_then, marked + 1) << c.name << ": the overflow was caught with room";
    EXPECT_NE(run.guard_before, nullptr) << c.name;
    EXPECT_EQ(run.guard_after, run.guard_before) << c.name << ": guard page after the region";
    EXPECT_EQ(run.marked_after, marked) << c.name << ": still marked after the region";
  }
}

// A thread that ends while marked does not leave the count up (every region
// on every thread would take the slow look-up from then on).
TEST_F(GuardTest, ThreadThatEndsMarkedNoLongerCounts) {
  const long marked = stack_guard_detail::UnarmedThreadCount();
  NoRoom run{NoRoom::kEndThread};
  HANDLE thread = StartNoRoom(run);
  ASSERT_NE(thread, nullptr) << GetLastError();
  EXPECT_EQ(Join(thread), 0u);
  EXPECT_TRUE(run.caught);
  EXPECT_EQ(run.marked_then, marked + 1) << "the overflow was caught with room";
  EXPECT_EQ(stack_guard_detail::UnarmedThreadCount(), marked) << "after the thread ended";
}

namespace {

int __cdecl LastErrorSeen() { return static_cast<int>(GetLastError()); }

int __cdecl SetLastErrorTo4321() {
  SetLastError(4321);
  return 0;
}

}  // namespace

// While another thread is marked, a region neither clobbers the last error
// its guarded code finds on entry nor the one it leaves on return.
TEST_F(GuardTest, RegionKeepsTheLastErrorWhileAnotherThreadIsMarked) {
  const long marked = stack_guard_detail::UnarmedThreadCount();
  NoRoom run{NoRoom::kPark};
  run.parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  run.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = StartNoRoom(run);
  ASSERT_NE(thread, nullptr) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(run.parked, 60000), WAIT_OBJECT_0);
  ASSERT_EQ(stack_guard_detail::UnarmedThreadCount(), marked + 1);

  SetLastError(1234);
  const int on_entry = CallGuarded<Exception>(LastErrorSeen);
  CallGuarded<Exception>(SetLastErrorTo4321);
  const DWORD on_exit = GetLastError();
  EXPECT_EQ(on_entry, 1234) << "the last error the guarded code found";
  EXPECT_EQ(on_exit, 4321u) << "the last error after the region";

  SetEvent(run.release);
  EXPECT_EQ(Join(thread), 0u);
  CloseHandle(run.parked);
  CloseHandle(run.release);
}

namespace {

struct Recursion {
  GuardedFunction fn;
  int caught = 0;
  int wrong = 0;
};

DWORD WINAPI RunRecursions(void* param) {
  Recursion* r = static_cast<Recursion*>(param);
  for (int call = 0; call < 3; ++call) {
    try {
      CallGuarded<Exception>(r->fn);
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
TEST_F(GuardTest, RecursionInALibraryIsCaughtCallAfterCallOnEveryThread) {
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
    r.fn = reinterpret_cast<GuardedFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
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
  GuardedFunction fn;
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
      CallGuarded<Exception>(r->fn);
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
TEST_F(GuardTest, OverflowIsRaisedWithTheGuaranteedRoomBelowIt) {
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
          reinterpret_cast<GuardedFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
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
