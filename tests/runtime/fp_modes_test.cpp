// The protected region and the floating-point modes of the code it calls:
// the x87 control and status words and MXCSR on each way out of a region.
#include "test_support.h"

namespace {

using common::Mxcsr;
using common::SetMxcsr;

// What the host runs with when it enters the regions below: 53-bit x87
// precision, SSE rounding down, everything masked. Neither is a default the
// region could put back without having saved it.
constexpr unsigned short kEntryX87 = 0x027F;
constexpr unsigned kEntryMxcsr = 0x3F80;

// After a taken exception: i386 code expects 0x1332; on x86_64 the control
// word is the caller's to keep and comes back as it was at entry.
#if defined(__x86_64__)
constexpr unsigned short kTakenX87 = 0x027F;
#else
constexpr unsigned short kTakenX87 = 0x1332;
#endif

constexpr unsigned short kZeroDivideFlag = 0x0004;
constexpr unsigned short kPrecisionFlag = 0x0020;
constexpr unsigned short kLeaveX87 = 0xFFFF;
constexpr unsigned kLeaveMxcsr = 0xFFFFFFFF;
constexpr DWORD kContinuable = 0xE0005678;

// What a foreign library might leave on the x87 register stack.
enum class Stack { kEmpty, kFull, kMmx };

// Modes a foreign library might leave.
struct ForeignModes {
  const char* name;
  unsigned short x87;        // control word it loads, or kLeaveX87
  unsigned short x87_raise;  // flags raised (masked) before that word is loaded
  unsigned mxcsr;            // what it loads into MXCSR, or kLeaveMxcsr
  Stack stack;
};

const ForeignModes kForeignModes[] = {
    {"x87 exceptions unmasked, zero-divide pending", 0x0300, kZeroDivideFlag, kLeaveMxcsr,
     Stack::kEmpty},
    {"x87 24-bit precision, rounding toward zero", 0x0C3F, 0, kLeaveMxcsr, Stack::kEmpty},
    {"x87 zero-divide flag up, control word unchanged", kLeaveX87, kZeroDivideFlag, kLeaveMxcsr,
     Stack::kEmpty},
    {"x87 precision flag up, control word unchanged", kLeaveX87, kPrecisionFlag, kLeaveMxcsr,
     Stack::kEmpty},
    {"eight values left on the x87 stack", kLeaveX87, 0, kLeaveMxcsr, Stack::kFull},
    {"MMX state left without EMMS", kLeaveX87, 0, kLeaveMxcsr, Stack::kMmx},
    // A changed mode takes the slower way out, which must empty the stack
    // as well.
    {"x87 24-bit precision and eight values on the stack", 0x007F, 0, kLeaveMxcsr, Stack::kFull},
    {"x87 rounding up, precision flag up, MMX state left", 0x0B7F, kPrecisionFlag, kLeaveMxcsr,
     Stack::kMmx},
    {"SSE exceptions unmasked, every flag pending", kLeaveX87, 0, 0x003F, Stack::kEmpty},
    {"SSE flush-to-zero and denormals-are-zero", kLeaveX87, 0, 0x9FC0, Stack::kEmpty},
    {"SSE rounding toward zero, precision flag up", kLeaveX87, 0, 0x7FA0, Stack::kEmpty},
    {"both units unmasked with flags pending", 0x0300, kZeroDivideFlag, 0x0004, Stack::kEmpty},
};

const ForeignModes* foreign;

// The modes as they are, read without waiting: a pending unmasked x87
// exception must not trap here.
struct Modes {
  unsigned short x87;
  unsigned short x87_flags;
  unsigned mxcsr;
  unsigned short x87_tags;  // 0xFFFF: every register empty
};

Modes ReadModes() {
  // FNSTENV masks every exception once it has stored: the same environment
  // goes straight back.
  struct {
    unsigned short control, pad0, status, pad1, tags, pad2;
    unsigned rest[4];
  } environment;
  __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(environment));
  return {static_cast<unsigned short>(environment.control & common::kX87DefinedFields),
          static_cast<unsigned short>(environment.status & fp_modes::kX87ExceptionFlags), Mxcsr(),
          environment.tags};
}

// Back to the entry modes, pending x87 flags cleared first.
void EnterModes() {
  SetX87ControlWord(kEntryX87);
  SetMxcsr(kEntryMxcsr);
}

volatile long double x87_zero = 0, x87_three = 3;

__attribute__((noinline)) void LoadForeignModes() {
  // Masked at this point, so these only raise their flags.
  if (foreign->x87_raise & kZeroDivideFlag) {
    volatile long double quotient = 1 / x87_zero;
    (void)quotient;
  }
  if (foreign->x87_raise & kPrecisionFlag) {
    volatile long double quotient = 1 / x87_three;
    (void)quotient;
  }
  if (foreign->x87 != kLeaveX87) {
    __asm__ __volatile__("fldcw %0" : : "m"(foreign->x87) : "memory");
  }
  if (foreign->stack == Stack::kFull) {
    __asm__ __volatile__(".rept 8\n\tfld1\n\t.endr" : : : "memory");
  } else if (foreign->stack == Stack::kMmx) {
    __asm__ __volatile__("pxor %%mm0, %%mm0" : : : "memory");
  }
  if (foreign->mxcsr != kLeaveMxcsr) {
    __asm__ __volatile__("ldmxcsr %0" : : "m"(foreign->mxcsr) : "memory");
  }
}

int __cdecl ReturnWithForeignModes() {
  LoadForeignModes();
  return 7;
}

int __cdecl DivideWithForeignModes() {
  LoadForeignModes();
  return FaultIntDivide();
}

int __cdecl RaiseContinuableWithForeignModes() {
  LoadForeignModes();
  RaiseException(kContinuable, 0, 0, nullptr);
  return 5;
}

int __cdecl ThrowWithForeignModes() {
  LoadForeignModes();
  throw 42;
}

// What the frame beyond a region that declined saw, before it continued.
Modes seen_by_outer_frame;
int continued;

EXCEPTION_DISPOSITION __cdecl ContinueHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    return ExceptionContinueSearch;
  }
  if (record->ExceptionCode != kContinuable) return ExceptionContinueSearch;
  seen_by_outer_frame = ReadModes();
  ++continued;
  return ExceptionContinueExecution;
}

// The x87 register stack is expected empty unless `x87_tags` says other.
::testing::AssertionResult ModesAre(const char* where, const Modes& got, unsigned short x87,
                                    unsigned short x87_flags, unsigned mxcsr,
                                    unsigned short x87_tags = 0xFFFF) {
  x87 &= common::kX87DefinedFields;
  if (got.x87 == x87 && got.x87_flags == x87_flags && got.mxcsr == mxcsr &&
      got.x87_tags == x87_tags) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream text;
  text << std::hex << where << ": x87 0x" << got.x87 << " flags 0x" << got.x87_flags << " MXCSR 0x"
       << got.mxcsr << " tags 0x" << got.x87_tags << ", expected x87 0x" << x87 << " flags 0x"
       << x87_flags << " MXCSR 0x" << mxcsr << " tags 0x" << x87_tags;
  return ::testing::AssertionFailure() << text.str();
}

}  // namespace

// Whatever modes the foreign code leaves, the host gets its own back on
// every way out of the region; an exception the region declines reaches
// the frames further out with the foreign code's modes untouched.
TEST_F(ProtectedRegionTest, ForeignFloatingPointModesStayInsideTheRegion) {
  for (const ForeignModes& row : kForeignModes) {
    SCOPED_TRACE(row.name);
    foreign = &row;

    EnterModes();
    const int result = CallInRegion<Exception>(ReturnWithForeignModes);
    const Modes after_return = ReadModes();
    EnterModes();
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(ModesAre("normal return", after_return, kEntryX87, 0, kEntryMxcsr));

    Modes in_catch = {};
    bool taken = false;
    EnterModes();
    try {
      CallInRegion<Exception>(DivideWithForeignModes);
    } catch (const EDivByZero&) {
      in_catch = ReadModes();
      taken = true;
    }
    EnterModes();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(ModesAre("taken", in_catch, kTakenX87, 0, kEntryMxcsr));

    // Declined by an inner region, continued by an outer frame: that frame
    // sees the foreign modes, and the foreign code goes on to return.
    continued = 0;
    seen_by_outer_frame = {};
    EnterModes();
    const int declined = CallUnderFrame(reinterpret_cast<void*>(ContinueHandler), []() -> int {
      return CallInRegion<EIntError>(RaiseContinuableWithForeignModes);
    });
    const Modes after_declined = ReadModes();
    EnterModes();
    EXPECT_EQ(declined, 5);
    EXPECT_EQ(continued, 1);
    unsigned short declined_flags = row.x87_raise;
#if defined(__i386__)
    // 32-bit Wine clears the live x87 exception flags before the first
    // handler runs (the context it passes still holds them); Windows
    // leaves them to the handlers.
    if (RunningOnWine() && seen_by_outer_frame.x87_flags == 0) declined_flags = 0;
#endif
    EXPECT_TRUE(ModesAre("seen beyond the declining region", seen_by_outer_frame,
                         row.x87 == kLeaveX87 ? kEntryX87 : row.x87, declined_flags,
                         row.mxcsr == kLeaveMxcsr ? kEntryMxcsr : row.mxcsr,
                         seen_by_outer_frame.x87_tags));
    EXPECT_TRUE(ModesAre("declined, then returned", after_declined, kEntryX87, 0, kEntryMxcsr));

    // A C++ exception leaving the region is a way out too: the catch runs
    // in the host's modes.
    Modes in_cpp_catch = {};
    bool thrown = false;
    EnterModes();
    try {
      CallInRegion<Exception>(ThrowWithForeignModes);
    } catch (int) {
      in_cpp_catch = ReadModes();
      thrown = true;
    }
    EnterModes();
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(ModesAre("C++ exception", in_cpp_catch, kEntryX87, 0, kEntryMxcsr));
  }
}

namespace {

Modes seen_inside;

int __cdecl RecordModes() {
  seen_inside = ReadModes();
  return 7;
}

int __cdecl RecordModesThenThrow() {
  seen_inside = ReadModes();
  throw 42;
}

}  // namespace

// Flags the host itself had raised before it entered the region are its
// own: a region whose code changes nothing leaves them up, whether the code
// returns or throws a C++ exception out through the region, and they reach
// the foreign code unless the host clears them first, which leaves the
// modes alone.
TEST_F(ProtectedRegionTest, HostsOwnFloatingPointFlagsSurviveARegionThatChangesNothing) {
  const struct {
    const char* name;
    ForeignFunction fn;
    bool cleared;
    int result;  // what fn returns or throws
  } rows[] = {
      {"flags left up, normal return", RecordModes, false, 7},
      {"flags cleared before the region, normal return", RecordModes, true, 7},
      {"flags left up, a C++ exception leaves the region", RecordModesThenThrow, false, 42},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EnterModes();
    volatile long double quotient = 1 / x87_zero;
    (void)quotient;
    SetMxcsr(kEntryMxcsr | 0x0004);
    if (row.cleared) ClearPendingFloatingPointFlags();
    seen_inside = {};
    int result = 0;
    try {
      result = CallInRegion<Exception>(row.fn);
    } catch (int thrown) {
      result = thrown;
    }
    const Modes after = ReadModes();
    EnterModes();
    EXPECT_EQ(result, row.result);
    const unsigned short x87_flags = row.cleared ? 0 : kZeroDivideFlag;
    const unsigned sse_flags = row.cleared ? 0 : 0x0004;
    EXPECT_TRUE(ModesAre("inside", seen_inside, kEntryX87, x87_flags, kEntryMxcsr | sse_flags));
    EXPECT_TRUE(ModesAre("after the region", after, kEntryX87, x87_flags, kEntryMxcsr | sse_flags));
  }
}

#if defined(__i386__)
// i386 code starts with the run-time's default x87 control word, in force
// before any static object of the program is made, the same as after a
// caught fault. (x86_64 code starts with the system's, which the region
// keeps.)
const unsigned short x87_at_startup = common::X87ControlWord();

TEST_F(ProtectedRegionTest, TheRunTimesX87DefaultIsInForceFromStartUp) {
  EXPECT_EQ(x87_at_startup, 0x1332) << std::hex << "0x" << x87_at_startup;
}
#endif

// i386 code expects 0x1332 after a caught fault; on x86_64 the control word
// is the caller's to keep and comes back as it was at entry. Either way the
// word and the pending exceptions of the faulting code are gone.
TEST_F(ProtectedRegionTest, X87StateIsTheRegionsAfterACaughtFault) {
  const unsigned short kEntry = 0x027F;  // 53-bit precision, all masked
  const unsigned short want = X87ControlWordAfterFault(kEntry);
  SetX87ControlWord(kEntry);
  try {
    CallInRegion<Exception>(FaultIntDivide);
  } catch (const Exception&) {
    EXPECT_EQ(X87ControlWord(), want);
  }
  EXPECT_EQ(X87ControlWord(), want);
  // The faulting code loads a word of its own with zero-divide unmasked.
  SetX87ControlWord(kEntry);
  try {
    CallInRegion<Exception>(FaultFloatZeroDivide);
  } catch (const EZeroDivide&) {
  }
  const unsigned short status = common::X87StatusWord();
  EXPECT_EQ(status & 0x3F, 0) << "exception flags left pending: 0x" << std::hex << status;
  EXPECT_EQ(X87ControlWord(), want) << std::hex << "0x" << X87ControlWord();
}

namespace {

unsigned foreign_mxcsr;

int __cdecl SetMxcsrThenDivide() {
  SetMxcsr(foreign_mxcsr);
  return FaultIntDivide();
}

int __cdecl SetMxcsrThenRaiseContinuable() {
  SetMxcsr(foreign_mxcsr);
  RaiseException(kContinuable, 0, 0, nullptr);
  return 5;
}

}  // namespace

// MXCSR after the region took an exception is what it was on entry, not
// what the abandoned foreign code left; an exception the region declines
// leaves it to whoever handles it.
TEST_F(ProtectedRegionTest, MxcsrComesBackOnlyWhenTheRegionTakesTheException) {
  const unsigned saved = Mxcsr();
  const unsigned kEntry = 0x1F80;  // all masked, round to nearest, no flags
  const struct {
    const char* name;
    unsigned foreign;
  } modes[] = {
      {"flush-to-zero and denormals-are-zero", 0x1F80 | 0x8000 | 0x0040},
      {"exceptions unmasked with flags pending", 0x0000 | 0x003F},
      {"round toward zero, precision flag set", 0x1F80 | 0x6000 | 0x0020},
  };
  for (const auto& m : modes) {
    foreign_mxcsr = m.foreign;
    SetMxcsr(kEntry);
    unsigned in_catch = 0;
    try {
      CallInRegion<Exception>(SetMxcsrThenDivide);
    } catch (const EDivByZero&) {
      in_catch = Mxcsr();
    }
    const unsigned after = Mxcsr();
    SetMxcsr(saved);
    EXPECT_EQ(in_catch, kEntry) << m.name << std::hex << ": 0x" << in_catch;
    EXPECT_EQ(after, kEntry) << m.name << std::hex << ": 0x" << after;

    // Declined by an inner region, continued by an outer frame: the frame
    // that continues sees the foreign code's mode.
    SetMxcsr(kEntry);
    seen_by_outer_frame = {};
    const int result = CallUnderFrame(reinterpret_cast<void*>(ContinueHandler), []() -> int {
      return CallInRegion<EIntError>(SetMxcsrThenRaiseContinuable);
    });
    const unsigned declined = seen_by_outer_frame.mxcsr;
    SetMxcsr(saved);
    EXPECT_EQ(result, 5) << m.name;
    EXPECT_EQ(declined, m.foreign) << m.name << std::hex << ": 0x" << declined;
  }
}
