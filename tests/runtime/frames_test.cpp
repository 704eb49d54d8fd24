// The protected region's frame: the registers and stack it gives back, the
// frames it abandons and how they are unwound, a fault during that unwind,
// and many faults in a row leaving nothing behind.
#include <cstddef>
#include <vector>

#include "runtime/messages.h"
#include "test_support.h"

extern "C" {
int __cdecl RegionCatchO0(ForeignFunction fn);
int __cdecl RegionCatchO2(ForeignFunction fn);
unsigned __cdecl LiveValuesAcrossO0(unsigned seed, ForeignFunction fn);
unsigned __cdecl LiveValuesAcrossO2(unsigned seed, ForeignFunction fn);

__attribute__((noinline)) unsigned __cdecl Mix(unsigned value) {
  return (value ^ (value >> 13)) * 0x9E3779B1u + 0x7F4A7C15u;
}
}

namespace {

// RegionEnter called straight from the probe: the frame alone must give
// back every register it promises. Returns -1 when it took an exception.
int ProbeEnterDirectly(ForeignFunction fn, ProbeResult* r) {
  region_detail::RegionState state = {
      &Exception::ClassInfo(), nullptr, nullptr, 0, {0, 0, 0}, {}, nullptr};
  const int result = ProbeEnter(&state, fn, r);
  if (state.object == nullptr) return result;
  region_detail::DiscardObject(state.object);
  return -1;
}

#if defined(__x86_64__)
// Where probe_x86_64.S's taking frame finds the history table.
static_assert(offsetof(DISPATCHER_CONTEXT, HistoryTable) == 0x40, "probe_x86_64.S relies on it");
#endif

// Host code going on with its work, over the stack that abandoned frames
// below it had.
__attribute__((noinline)) void UseTheStackBelow() {
  volatile unsigned char scratch[2048];
  for (unsigned i = 0; i < sizeof scratch; ++i) scratch[i] = 0xA5;
}

// An inner region declines the fault; host code between it and the outer
// region takes it with a frame of its own and goes on. The inner region's
// handler, called to unwind, must give the thread's slot back to the outer
// region, which otherwise takes the abandoned inner frame for its own on
// its way out.
int __cdecl TakeWhatAnInnerRegionDeclined() {
  const int result = CallUnderTakingFrame(InnerRegionAroundAccessViolation);
  UseTheStackBelow();
  return result;
}

}  // namespace

TEST_F(ProtectedRegionTest, RegistersAndStackPointerComeBackIntact) {
  struct {
    const char* name;
    int (*probe)(ForeignFunction fn, ProbeResult* r);
  } callers[] = {
      {"RegionEnter", ProbeEnterDirectly},
      {"-O0",
       [](ForeignFunction fn, ProbeResult* r) { return ProbeRegisters(RegionCatchO0, fn, r); }},
      {"-O2",
       [](ForeignFunction fn, ProbeResult* r) { return ProbeRegisters(RegionCatchO2, fn, r); }},
  };
  // A function that returns with its frame or stack pointer wrong, or the
  // direction flag set, is reported as any that returns: with its result,
  // the caller's registers and stack as they were, the flag clear. Straight
  // from the frame nothing else can have cleared the flag: the region's
  // caller may make a system call on the way (32-bit Wine returns from one
  // with the flag clear). No row throws a C++ exception with the flag set:
  // GCC's run-time clears its exception objects and copies its unwind
  // contexts with string instructions, so such a throw goes wrong before any
  // region sees it.
  const struct {
    const char* path;
    ForeignFunction fn;
    int result;
  } calls[] = {
      {"fault", FaultAfterTrashingRegisters, -1},
      {"return", ReturnSeven, 7},
      {"return with the frame pointer garbage", ReturnWithGarbageFramePointer, 6},
      {"return popping eight bytes more", ReturnPoppingEightBytes, 8},
      {"return with the direction flag set", ReturnWithDirectionSet, 22},
      {"fault an inner region declined, taken by a frame between the two",
       TakeWhatAnInnerRegionDeclined, kTakenByFrame},
  };
  for (const auto& c : callers) {
    for (const auto& call : calls) {
      ProbeResult r = {};
      const int result = c.probe(call.fn, &r);
      EXPECT_EQ(result, call.result) << c.name << " (" << call.path << ")";
      EXPECT_TRUE(RegistersIntact(r)) << c.name << " (" << call.path << ")";
    }
  }
}

// The calling convention wants the direction flag clear at every call and
// return: the region clears it on its way out whatever the foreign code
// left.
TEST_F(ProtectedRegionTest, DirectionFlagIsClearRightAfterTheRegionReturns) {
  const int result = CallInRegion<Exception>(ReturnWithDirectionSet);
  uintptr_t flags;
  __asm__ __volatile__("pushf\n\tpop %0\n\tcld" : "=r"(flags));
  EXPECT_EQ(result, 22);
  EXPECT_EQ(flags & 0x400, uintptr_t{0}) << "the direction flag is still set";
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
TEST_F(ProtectedRegionTest, FramesBetweenRegionAndFaultAreUnwoundOnceBeforeTheRegionResumes) {
  void* chain = CurrentHandlerChain();
  unwind_calls = {};
  UnwindCalls seen_in_catch = {-1, 0, 0};
  try {
    CallInRegion<Exception>(DivideUnderCountingFrame);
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
  return CallInRegion<EIntError>(DivideUnderFaultingUnwindFrame);
}

}  // namespace

// A library frame whose handler faults while the region unwinds: the second
// fault supersedes the first, and the object made for the first must not
// outlive it, whichever region ends up with the second.
TEST_F(ProtectedRegionTest, FaultDuringUnwindLeavesExactlyOneObject) {
  const struct {
    const char* name;
    ForeignFunction fn;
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
      CallInRegion<Exception>(c.fn);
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

// The superseded object is freed, not only destroyed: a thousand faulting
// unwinds leave the heap in use as it was, but for what Wine 10's heap
// keeps of its own over such a run (seen: up to 7 KiB). An object left
// behind each time would take its storage and the run-time's header, well
// over 64 bytes, a thousand times.
TEST_F(ProtectedRegionTest, FaultDuringUnwindAThousandTimesLeavesTheHeapAsItWas) {
  constexpr long kHeapsOwn = 16 * 1024;
  const auto once = [] {
    try {
      CallInRegion<Exception>(DivideUnderFaultingUnwindFrame);
    } catch (const EAccessViolation&) {
    }
  };
  once();  // one-time allocations of the C++ run-time
  const size_t before = common::HeapBytesInUse();
  ASSERT_GT(before, 0u) << "no heap block found in use: the walk cannot show a leak";
  for (int i = 0; i < 1000; ++i) once();
  const long grown = static_cast<long>(common::HeapBytesInUse()) - static_cast<long>(before);
  EXPECT_LT(grown, kHeapsOwn) << "bytes the heap in use grew by";
}

TEST_F(ProtectedRegionTest, ValuesLiveAcrossTheRegionSurviveAFault) {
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
      CallInRegion<Exception>(FaultIntDivide);
      return -2;
    } catch (const EDivByZero&) {
    }
  }
  return 0;
}

}  // namespace

TEST_F(ProtectedRegionTest, HundredThousandFaultsLeaveStackHandlesAndMemoryAsTheyWere) {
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
  EXPECT_EQ(ProbeRegisters(RegionCatchO2, ManyFaults, &r), 0);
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
