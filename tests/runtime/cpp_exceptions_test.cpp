// The protected region and C++ exceptions: the host's own pass through it
// with their type, and the codes GCC's run-time raises its exceptions with
// are passed on only when the record really is such an exception.
#include <cxxabi.h>
#include <unwind.h>

#include <cstring>
#include <exception>

#include "test_support.h"

namespace {

int __cdecl ThrowException() { throw EConvertError(L"from the host"); }
int __cdecl ThrowInt() { throw 42; }

}  // namespace

TEST_F(ProtectedRegionTest, CppExceptionsFromHostCodePassThroughWithTheirOwnType) {
  void* chain = CurrentHandlerChain();
  const long created = Exception::CreatedCount();
  try {
    CallInRegion<Exception>(ThrowException);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(dynamic_cast<const EConvertError*>(&e), nullptr);
    EXPECT_EQ(e.Message(), UnicodeString(L"from the host"));
  }
  EXPECT_EQ(Exception::CreatedCount(), created + 1) << "the region makes no object of its own";
  EXPECT_EQ(CurrentHandlerChain(), chain) << "the frame must be unlinked on the C++ path";

  // A region's class selects operating-system exceptions only.
  try {
    CallInRegion<EIntError>(ThrowException);
    FAIL() << "no exception";
  } catch (const EConvertError&) {
  }
  try {
    CallInRegion<Exception>(ThrowInt);
    FAIL() << "no exception";
  } catch (int v) {
    EXPECT_EQ(v, 42);
  }
  EXPECT_EQ(CurrentHandlerChain(), chain);

  // The chain is sound afterwards: the next fault is caught as usual.
  EXPECT_THROW(CallInRegion<Exception>(FaultIntDivide), EDivByZero);
}

namespace {

// Inside an outer region: an inner region that a C++ exception leaves,
// caught here, and then a normal return through the outer one, which must
// find its own frame again, not the abandoned inner one.
int __cdecl CatchWhatLeavesAnInnerRegion() {
  try {
    CallInRegion<Exception>(ThrowInt);
  } catch (int v) {
    return v + 1;
  }
  return 0;
}

}  // namespace

TEST_F(ProtectedRegionTest, CppExceptionCaughtBetweenTwoRegionsLeavesTheOuterOneSound) {
  ProbeResult r = {};
  EXPECT_EQ(ProbeRegisters(RegionCatchO2, CatchWhatLeavesAnInnerRegion, &r), 43);
  EXPECT_TRUE(RegistersIntact(r));
  EXPECT_THROW(CallInRegion<Exception>(FaultIntDivide), EDivByZero);
  EXPECT_EQ(CallInRegion<Exception>(ReturnSeven), 7);
}

namespace {

constexpr DWORD kGccThrow = 0x20474343;
constexpr DWORD kGccUnwind = 0x21474343;
constexpr DWORD kGccForcedUnwind = 0x22474343;

// Exception objects with a class at their start, as the records point to
// them. Eight bytes "GNUCC++\0" read as a little-endian number.
struct alignas(16) FakeObject {
  unsigned long long cls;
  unsigned char rest[sizeof(_Unwind_Exception) - 8];
};
const FakeObject kGnuObject = {0x474E5543432B2B00ull, {}};
const FakeObject kClangObject = {0x434C4E47432B2B00ull, {}};  // "CLNGC++\0"

// A page that cannot be read, and the last eight bytes of a readable page
// right below one: a class that is readable where the rest is not; and a
// guard page, which must keep its guard.
struct Pages {
  char* base = nullptr;
  Pages() {
    base = static_cast<char*>(VirtualAlloc(nullptr, 0x3000, MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base + 0x1000, 0x1000, PAGE_NOACCESS, &old);
    const unsigned long long gnu = 0x474E5543432B2B00ull;
    memcpy(base + 0x1000 - 8, &gnu, 8);
    memcpy(base + 0x2000, &gnu, 8);
    VirtualProtect(base + 0x2000, 0x1000, PAGE_READWRITE | PAGE_GUARD, &old);
  }
  ~Pages() { VirtualFree(base, 0, MEM_RELEASE); }
  ULONG_PTR NoAccess() const { return reinterpret_cast<ULONG_PTR>(base + 0x1000); }
  ULONG_PTR ClassAtTheEdge() const { return reinterpret_cast<ULONG_PTR>(base + 0x1000 - 8); }
  ULONG_PTR Guarded() const { return reinterpret_cast<ULONG_PTR>(base + 0x2000); }
  bool StillGuarded() const {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(base + 0x2000, &info, sizeof info) == sizeof info &&
           (info.Protect & PAGE_GUARD) != 0;
  }
};

// Stands for the region's own establisher frame in a record's target; the
// raising function puts the real one in.
constexpr ULONG_PTR kRegionFrame = 1;

struct Raised {
  DWORD code;
  DWORD count;
  ULONG_PTR parameters[4];
};
Raised raised;

// Called by the region's frame itself: on x86_64 the frame's RSP at the
// call, its establisher frame, is this function's once it has returned,
// found by unwinding one frame from here.
__attribute__((noinline)) int __cdecl RaiseRecord() {
  Raised record = raised;
  if (record.count > 1 && record.parameters[1] == kRegionFrame) {
#if defined(__x86_64__)
    CONTEXT context;
    RtlCaptureContext(&context);
    DWORD64 image = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image, nullptr);
    void* handler_data = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, context.Rip, function, &context, &handler_data,
                     &establisher, nullptr);
    record.parameters[1] = context.Rsp;
#endif
  }
  RaiseException(record.code, 0, record.count, record.count ? record.parameters : nullptr);
  return 42;
}

std::wstring Hex(DWORD code) {
  wchar_t text[16];
  wsprintfW(text, L"%08X", code);
  return text;
}

}  // namespace

// Records with GCC's codes that are not what GCC's run-time raises: each
// becomes an exception object like any other foreign exception, on both
// processors, and the host is not sent after their parameters.
TEST_F(ProtectedRegionTest, GccCodesWithForeignParametersBecomeExternalExceptions) {
  const Pages pages;
  const ULONG_PTR gnu = reinterpret_cast<ULONG_PTR>(&kGnuObject);
  const ULONG_PTR clang = reinterpret_cast<ULONG_PTR>(&kClangObject);
  const ULONG_PTR code_address = reinterpret_cast<ULONG_PTR>(&RaiseRecord);
  ULONG_PTR here = 0;
  const ULONG_PTR stack = reinterpret_cast<ULONG_PTR>(&here);
  // The stack's upper end, from the thread's TIB, read by hand (the
  // headers' accessors trip GCC's array-bounds check).
  ULONG_PTR stack_end;
#if defined(__x86_64__)
  __asm__("movq %%gs:%c1, %0" : "=r"(stack_end) : "i"(offsetof(NT_TIB, StackBase)));
#else
  __asm__("movl %%fs:%c1, %0" : "=r"(stack_end) : "i"(offsetof(NT_TIB, StackBase)));
#endif
  const ULONG_PTR wraps = ~ULONG_PTR{0} - 0xF;
  const struct {
    const char* name;
    Raised record;
  } rows[] = {
      {"throw, no parameters", {kGccThrow, 0, {}}},
      {"throw, an address nothing maps", {kGccThrow, 1, {0x1234}}},
      {"throw, an unreadable page", {kGccThrow, 1, {pages.NoAccess()}}},
      {"throw, the class readable, the rest not", {kGccThrow, 1, {pages.ClassAtTheEdge()}}},
      {"throw, another run-time's class", {kGccThrow, 1, {clang}}},
      {"throw, the object on a guard page", {kGccThrow, 1, {pages.Guarded()}}},
      {"throw, the object wrapping past the top of the address space", {kGccThrow, 1, {wraps}}},
      {"throw, four parameters", {kGccThrow, 4, {gnu, stack, code_address, 0}}},
      {"unwind, no parameters", {kGccUnwind, 0, {}}},
      {"unwind, one parameter", {kGccUnwind, 1, {gnu}}},
      {"unwind, junk", {kGccUnwind, 4, {0x1234, 0x5678, 0x9ABC, 42}}},
      {"unwind, target frame not on the stack", {kGccUnwind, 4, {gnu, 0x10, code_address, 42}}},
      {"unwind, target the region's own frame",
       {kGccUnwind, 4, {gnu, kRegionFrame, code_address, 42}}},
      {"unwind, target the stack's upper end", {kGccUnwind, 4, {gnu, stack_end, code_address, 42}}},
      {"unwind, target above the stack",
       {kGccUnwind, 4, {gnu, stack_end + 0x100, code_address, 42}}},
      {"unwind, landing pad not code", {kGccUnwind, 4, {gnu, stack + 0x100, 0x1234, 42}}},
      {"unwind, another run-time's class",
       {kGccUnwind, 4, {clang, stack + 0x100, code_address, 0}}},
      {"forced unwind, no parameters", {kGccForcedUnwind, 0, {}}},
      {"forced unwind, junk", {kGccForcedUnwind, 1, {0x1234}}},
      {"forced unwind, two parameters", {kGccForcedUnwind, 2, {gnu, 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    raised = row.record;
    const long live = Exception::LiveCount();
    int result = 0;
    try {
      result = CallInRegion<Exception>(RaiseRecord);
      ADD_FAILURE() << "returned " << result;
    } catch (const EExternalException& e) {
      EXPECT_EQ(e.ExceptionCode(), row.record.code);
      EXPECT_EQ(e.Message(), UnicodeString((L"外部例外 " + Hex(row.record.code)).c_str()));
    } catch (const Exception& e) {
      ADD_FAILURE() << "caught " << typeid(e).name();
    } catch (...) {
      ADD_FAILURE() << "caught something that is not an Exception";
    }
    EXPECT_EQ(Exception::LiveCount(), live);
  }
  EXPECT_TRUE(pages.StillGuarded()) << "the guard page lost its guard";
}

namespace {

// The real records, made by GCC's run-time itself inside the region.
struct Cleanup {
  int* count;
  ~Cleanup() { ++*count; }
};
int cleanups;

__attribute__((noinline)) void ThrowFromBelow() { throw 7; }

// A throw that unwinds through a frame with a destructor: GCC raises its
// unwind code before each landing pad.
int __cdecl ThrowThroughACleanup() {
  Cleanup c{&cleanups};
  ThrowFromBelow();
  return 0;
}

int __cdecl Rethrow() {
  try {
    throw 7;
  } catch (int) {
    throw;
  }
}

// std::rethrow_exception throws a dependent object ("GNUCC++\x01").
int __cdecl RethrowStoredException() {
  std::exception_ptr stored;
  try {
    throw 7;
  } catch (...) {
    stored = std::current_exception();
  }
  std::rethrow_exception(stored);
}

struct Outcome {
  int value;  // what the catch got, or -1
  bool external;
};

// A forced unwind, started below the region and caught by a catch-all
// beyond it, where GCC's run-time ends one. Its object is a real one of
// this run-time, which that catch takes for its own.
int stops;

void FreeForcedObject(_Unwind_Reason_Code, _Unwind_Exception* header) {
  __cxxabiv1::__cxa_free_exception(header + 1);
}

_Unwind_Reason_Code CountStops(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                               _Unwind_Context*, void*) {
  ++stops;
  return _URC_NO_REASON;
}

// The header sits right below the object, as the C++ ABI lays it out: on
// i386 that place has the object's alignment, less than the 16 bytes the
// header's type declares, so the checked build's alignment check would trap
// on a layout that is the run-time's own.
__attribute__((no_sanitize("alignment"))) int __cdecl ForcedUnwind() {
  _Unwind_Exception* header =
      static_cast<_Unwind_Exception*>(__cxxabiv1::__cxa_allocate_exception(sizeof(int))) - 1;
  header->exception_class = 0x474E5543432B2B00ull;
  header->exception_cleanup = FreeForcedObject;
  _Unwind_ForcedUnwind(header, CountStops, nullptr);
  return -1;
}

// What __cxa_get_globals points to, as the C++ ABI defines it.
struct EhGlobals {
  void* caught;
  unsigned int uncaught;
};

__attribute__((noinline)) Outcome RunForcedUnwind() {
  stops = 0;
  const long created = Exception::CreatedCount();
  Outcome outcome = {-1, false};
  try {
    CallInRegion<Exception>(ForcedUnwind);
  } catch (...) {
    outcome = {stops > 0, Exception::CreatedCount() != created};
  }
  // The catch counted the forced unwind out of the uncaught exceptions,
  // though no throw had counted it in.
  if (std::uncaught_exceptions() != 0) {
    ++static_cast<EhGlobals*>(static_cast<void*>(__cxxabiv1::__cxa_get_globals()))->uncaught;
  }
  return outcome;
}

// 64-bit Wine 10's RtlUnwindEx does no exit unwind: given no target frame,
// it calls no handler and returns straight to the target address, which is
// null. GCC's _Unwind_Resume asks for exactly that when a forced unwind
// leaves a clean-up (such an unwind has no target frame), so under that Wine
// a forced unwind dies at address 0 at the first destructor it passes, with
// or without a region (Wine 8 and Windows unwind every frame, as documented).
bool ExitUnwindJumpsStraightToTarget() {
#if defined(__x86_64__)
  using Version = const char*(__cdecl*)();
  const auto version = reinterpret_cast<Version>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  return version != nullptr && std::strncmp(version(), "10.", 3) == 0;
#else
  return false;
#endif
}

__attribute__((noinline)) int __cdecl ForcedUnwindThroughACleanup() {
  Cleanup c{&cleanups};
  return ForcedUnwind();
}

// The same forced unwind, caught the same way, with no region: under the
// Wine above the region's caller's clean-up is one such destructor.
__attribute__((noinline)) Outcome RunForcedUnwindWithoutARegion() {
  stops = 0;
  Outcome outcome = {-1, false};
  try {
    ForcedUnwindThroughACleanup();
  } catch (...) {
    outcome = {stops > 0, false};
  }
  if (std::uncaught_exceptions() != 0) {
    ++static_cast<EhGlobals*>(static_cast<void*>(__cxxabiv1::__cxa_get_globals()))->uncaught;
  }
  return outcome;
}

bool DiedOfAccessViolation(int status) {
  return static_cast<DWORD>(status) == EXCEPTION_ACCESS_VIOLATION;
}

Outcome RunThrow(ForeignFunction fn) {
  try {
    CallInRegion<Exception>(fn);
  } catch (const EExternalException&) {
    return {-1, true};
  } catch (int v) {
    return {v, false};
  }
  return {-1, false};
}

}  // namespace

// What GCC's run-time really raises passes the region untouched: on x86_64
// these are the records of each of its three codes. On i386 no
// operating-system exception is raised for them, and the rows hold all the
// same.
TEST_F(ProtectedRegionTest, GccsOwnRecordsPassThroughTheRegion) {
  const struct {
    const char* name;
    Outcome (*run)();
    int value;
    int cleanups;
  } rows[] = {
      {"throw", [] { return RunThrow(ThrowInt); }, 42, 0},
      {"unwind through a clean-up", [] { return RunThrow(ThrowThroughACleanup); }, 7, 1},
      {"rethrow", [] { return RunThrow(Rethrow); }, 7, 0},
      {"rethrow of a stored exception", [] { return RunThrow(RethrowStoredException); }, 7, 0},
      {"forced unwind, caught beyond the region", RunForcedUnwind, 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cleanups = 0;
    if (row.run == RunForcedUnwind && ExitUnwindJumpsStraightToTarget()) {
      // Accepted only under that Wine: the process dies the same way with
      // the region as without it.
      EXPECT_EXIT(RunForcedUnwindWithoutARegion(), DiedOfAccessViolation, "");
      EXPECT_EXIT(RunForcedUnwind(), DiedOfAccessViolation, "");
      continue;
    }
    const long created = Exception::CreatedCount();
    const Outcome outcome = row.run();
    EXPECT_FALSE(outcome.external) << "the region took GCC's own record";
    EXPECT_EQ(outcome.value, row.value);
    EXPECT_EQ(cleanups, row.cleanups);
    EXPECT_EQ(Exception::CreatedCount(), created);
  }
  EXPECT_THROW(CallInRegion<Exception>(FaultIntDivide), EDivByZero);
}
