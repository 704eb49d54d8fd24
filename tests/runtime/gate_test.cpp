// The stack guard's time gate: how low it is once a thread is prepared, that
// the least any thread measured holds, and the calls whose own start
// reading the frame must not believe. "Checked" is seen from outside: the
// foreign code takes PAGE_GUARD off its stack's guard page, and only the
// thorough check puts it back on a normal return.
#include <cpuid.h>

#include <cstdint>

#include "runtime/stack_guard.h"
#include "test_support.h"

extern "C" {
int __cdecl ReturnWithStartReadingAhead();
int __cdecl ReturnPoppingStartReading();
void (*GateMischief)() = nullptr;
uint64_t GateStartAhead = 0;
}

namespace {

constexpr uintptr_t kPage = 4096;

bool CounterIsInvariant() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && (edx & (1u << 8));
}

uint32_t Gate() {
  return __atomic_load_n(&stack_guard_detail::StackGuardGateTicks, __ATOMIC_RELAXED);
}
void SetGate(uint32_t ticks) {
  __atomic_store_n(&stack_guard_detail::StackGuardGateTicks, ticks, __ATOMIC_RELAXED);
}

// The cheapest of many VirtualQuery calls of the calling thread's stack, in
// time-stamp ticks, the counter's own reading pair included.
uint64_t CheapestQuery() {
  uint64_t cheapest = UINT64_MAX;
  MEMORY_BASIC_INFORMATION info;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t start = __builtin_ia32_rdtsc();
    VirtualQuery(&info, &info, sizeof info);
    const uint64_t took = __builtin_ia32_rdtsc() - start;
    if (took < cheapest) cheapest = took;
  }
  return cheapest;
}

// The guard page the foreign code takes, found before the call, so that the
// call itself enters the kernel once: its one VirtualProtect.
char* guard_to_take = nullptr;
DWORD guard_protection = 0;

bool NoteGuardPage() {
  guard_to_take = static_cast<char*>(StackGuardPage());
  MEMORY_BASIC_INFORMATION info = {};
  if (guard_to_take == nullptr || VirtualQuery(guard_to_take, &info, sizeof info) != sizeof info)
    return false;
  guard_protection = info.Protect;
  return true;
}

// Calls that found no guard page to take: a call that took none would be
// seen as checked.
int guard_not_taken = 0;

void TakeGuardPage() {
  DWORD old = 0;
  if (!VirtualProtect(guard_to_take, kPage, guard_protection & ~PAGE_GUARD, &old) ||
      !(old & PAGE_GUARD))
    ++guard_not_taken;
}

int __cdecl TakeGuardPageAndReturn() {
  TakeGuardPage();
  return 7;
}

// Calls `fn` in a region and tells whether the guard page `fn` took was
// back after it; puts it back itself when it was not.
bool CheckedAfter(ForeignFunction fn) {
  CallInRegion<Exception>(fn);
  const bool back = StackGuardPage() == guard_to_take;
  if (!back) RearmStackGuard();
  return back;
}

// A prepared thread's gate against what the thread measures itself, and
// calls that each make one VirtualProtect of the thread's own stack.
struct Prepared {
  uint32_t gate = 0;
  uint64_t cheapest = 0;
  int calls = 0;
  int unchecked = 0;
  int not_taken = 0;
};

DWORD WINAPI RunPrepared(void* param) {
  Prepared* r = static_cast<Prepared*>(param);
  CallInRegion<Exception>(ReturnSeven);
  r->gate = Gate();
  r->cheapest = CheapestQuery();
  if (!NoteGuardPage()) return 2;
  guard_not_taken = 0;
  for (; r->calls < 300; ++r->calls) {
    if (!CheckedAfter(TakeGuardPageAndReturn)) ++r->unchecked;
  }
  r->not_taken = guard_not_taken;
  return 0;
}

DWORD RunOnNewThread(LPTHREAD_START_ROUTINE fn, void* arg) {
  HANDLE thread =
      CreateThread(nullptr, 1024 * 1024, fn, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return 0xBAD;
  DWORD exit_code = 0xDEAD;
  if (WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0) GetExitCodeThread(thread, &exit_code);
  CloseHandle(thread);
  return exit_code;
}

}  // namespace

// The cheapest kernel entry that can change the stack's protection costs
// more than a VirtualQuery; a gate at half the cheapest query leaves room
// for a query cheaper than the one the preparation happened to see, and a
// call that makes one VirtualProtect of its own stack never passes it.
TEST_F(ProtectedRegionTest, PreparedThreadsGateIsUnderHalfItsCheapestQuery) {
  Prepared r;
  ASSERT_EQ(RunOnNewThread(RunPrepared, &r), 0u) << "no guard page to take, or no thread";
  ASSERT_GT(r.cheapest, 0u) << "the counter did not move across a VirtualQuery";
  if (CounterIsInvariant()) {
    EXPECT_GT(r.gate, 0u) << "the gate stayed shut";
  }
  // The preparation samples a few queries, the first of them on a cold
  // thread, and this test many: the two cheapest of one cost differ by a
  // step or two of the counter (26 ticks under Wine here), which 1/16 of
  // the query covers.
  EXPECT_LE(r.gate, r.cheapest / 2 + r.cheapest / 16)
      << "gate " << r.gate << " ticks, cheapest VirtualQuery " << r.cheapest
      << " ticks on the same thread";
  EXPECT_EQ(r.unchecked, 0) << "calls making one VirtualProtect that were not checked, of "
                            << r.calls << " (gate " << r.gate << " ticks)";
  EXPECT_EQ(r.not_taken, 0) << "calls that found no guard page to take";
}

namespace {

enum class GateAfter { kOpened, kLowered, kKept };

DWORD WINAPI PrepareOnly(void*) { return CallInRegion<Exception>(ReturnSeven) == 7 ? 0 : 1; }

}  // namespace

// Each thread's preparation may only lower the gate: a quick moment seen by
// any thread holds against every dearer measure after it.
TEST_F(ProtectedRegionTest, GateIsTheLeastAnyThreadMeasured) {
  const uint64_t cheapest = CheapestQuery();
  ASSERT_GE(cheapest, 16u) << "the counter barely moved across a VirtualQuery";
  if (!CounterIsInvariant()) GTEST_SKIP() << "the gate stays shut without an invariant counter";
  const uint32_t kept = Gate();
  const auto ticks = static_cast<uint32_t>(cheapest);
  const struct {
    const char* name;
    uint32_t before;
    GateAfter after;
  } rows[] = {
      {"no thread measured yet", 0, GateAfter::kOpened},
      {"an earlier thread measured dearer", ticks * 8, GateAfter::kLowered},
      {"an earlier thread measured cheaper", ticks / 8, GateAfter::kKept},
  };
  for (const auto& row : rows) {
    SetGate(row.before);
    const DWORD exit_code = RunOnNewThread(PrepareOnly, nullptr);
    const uint32_t after = Gate();
    SetGate(kept);
    EXPECT_EQ(exit_code, 0u) << row.name;
    switch (row.after) {
      case GateAfter::kOpened:
        EXPECT_NE(after, 0u) << row.name << ": the gate stayed shut";
        break;
      case GateAfter::kLowered:
        EXPECT_LT(after, row.before) << row.name << ": gate before " << row.before;
        break;
      case GateAfter::kKept:
        EXPECT_EQ(after, row.before) << row.name;
        break;
    }
  }
}

namespace {

DWORD RegionSlot() {
  return static_cast<DWORD>((RegionSlotOffset - thread_block::kTlsSlots) / sizeof(void*));
}

void TakeGuardPageAndOverwriteSlot() {
  TakeGuardPage();
  TlsSetValue(RegionSlot(), reinterpret_cast<void*>(0x5A5A5A50));
}

}  // namespace

// A call whose start reading the frame cannot trust is checked, however
// short that reading makes it: the counter read lower at the end than at
// the start (another processor's counter, or the reading overwritten), or
// the frame found by its search, where fn may have written or popped the
// reading. Each call takes the guard page with one VirtualProtect and then
// writes a start reading as fresh as its return, or ahead of it; the last
// row shows such a call is judged short when nothing else is wrong.
TEST_F(ProtectedRegionTest, CallWhoseStartReadingCannotBeTrustedIsChecked) {
  CallInRegion<Exception>(ReturnSeven);
  ASSERT_TRUE(NoteGuardPage()) << "the stack has no guard page to begin with";
  const struct {
    const char* name;
    ForeignFunction fn;
    void (*mischief)();
    uint64_t ahead;  // the start reading written, ahead of the counter
    bool checked;
  } rows[] = {
      // A step back makes the difference negative; one of 2^32 leaves the
      // low words' difference as short as a quick call's, and only the
      // high words tell.
      {"counter a million ticks lower at the end", ReturnWithStartReadingAhead, TakeGuardPage,
       1000000, true},
      {"counter 2^32 ticks lower at the end", ReturnWithStartReadingAhead, TakeGuardPage,
       uint64_t{1} << 32, true},
      {"found by the search: returned 8 bytes high", ReturnPoppingStartReading, TakeGuardPage, 0,
       true},
      {"found by the search: slot overwritten", ReturnWithStartReadingAhead,
       TakeGuardPageAndOverwriteSlot, 0, true},
      {"found by the search: slot overwritten, returned 8 bytes high", ReturnPoppingStartReading,
       TakeGuardPageAndOverwriteSlot, 0, true},
      {"found by its slot, fresh reading", ReturnWithStartReadingAhead, TakeGuardPage, 0, false},
  };
  // The judged-short row may lose its race to an interrupt between its
  // reading and the frame's, and a busy machine loses many: it stops at the
  // first call judged short, and one of its tries must be.
  constexpr int kTries = 5, kShortTries = 200;
  guard_not_taken = 0;
  for (const auto& row : rows) {
    if (!row.checked && Gate() == 0) continue;  // shut: every call is checked
    GateMischief = row.mischief;
    GateStartAhead = row.ahead;
    int checked = 0;
    if (row.checked) {
      for (int i = 0; i < kTries; ++i) checked += CheckedAfter(row.fn) ? 1 : 0;
      EXPECT_EQ(checked, kTries) << row.name << ": calls checked, of " << kTries;
    } else {
      while (checked < kShortTries && CheckedAfter(row.fn)) ++checked;
      EXPECT_LT(checked, kShortTries)
          << row.name << ": every call was checked (gate " << Gate() << " ticks)";
    }
  }
  GateMischief = nullptr;
  GateStartAhead = 0;
  EXPECT_EQ(guard_not_taken, 0) << "calls that found no guard page to take";
  EXPECT_EQ(StackGuardPage(), guard_to_take);
}
