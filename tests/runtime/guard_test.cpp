// The protected region: selection by class, nesting, C++ exceptions passing
// through, registers and stack after a fault, repeated faults, stack
// overflows, and messages that outlive the faulting module.
#include <psapi.h>

#include <vector>

#include "runtime/messages.h"
#include "test_support.h"

extern "C" {
int __cdecl GuardedCatchO0(TTestFunc fn);
int __cdecl GuardedCatchO2(TTestFunc fn);
unsigned __cdecl LiveValuesAcrossO0(unsigned seed, TTestFunc fn);
unsigned __cdecl LiveValuesAcrossO2(unsigned seed, TTestFunc fn);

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
    try {
      CallGuarded<Exception>([]() -> int { return CallGuarded(*inner, FaultIntDivide); });
      ADD_FAILURE() << cls->name << ": no exception";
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

namespace {

int __cdecl ThrowException() { throw EConvertError(L"from the host"); }
int __cdecl ThrowInt() { throw 42; }

}  // namespace

TEST_F(GuardTest, CppExceptionsFromHostCodePassThroughWithTheirOwnType) {
  void* chain = CurrentHandlerChain();
  const long created = Exception::CreatedCount();
  try {
    CallGuarded<Exception>(ThrowException);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(dynamic_cast<const EConvertError*>(&e), nullptr);
    EXPECT_EQ(e.Message(), UnicodeString(L"from the host"));
  }
  EXPECT_EQ(Exception::CreatedCount(), created + 1) << "the region makes no object of its own";
  EXPECT_EQ(CurrentHandlerChain(), chain) << "the frame must be unlinked on the C++ path";

  // A region's class selects operating-system exceptions only.
  try {
    CallGuarded<EIntError>(ThrowException);
    FAIL() << "no exception";
  } catch (const EConvertError&) {
  }
  try {
    CallGuarded<Exception>(ThrowInt);
    FAIL() << "no exception";
  } catch (int v) {
    EXPECT_EQ(v, 42);
  }
  EXPECT_EQ(CurrentHandlerChain(), chain);

  // The chain is sound afterwards: the next fault is caught as usual.
  EXPECT_THROW(CallGuarded<Exception>(FaultIntDivide), EDivByZero);
}

TEST_F(GuardTest, ObjectSharesTheStartupTextUntilTheHostMakesItsOwnCopy) {
  UnicodeString message;
  const long live = Exception::LiveCount();
  try {
    CallGuarded<Exception>(FaultIntDivide);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().c_str(), RuntimeMessages().divByZero.c_str())
        << "read once at start-up and shared";
    message = e.Message();
    UniqueString(message);
    EXPECT_NE(message.c_str(), e.Message().c_str());
    EXPECT_EQ(StringRefCount(message), 1);
  }
  EXPECT_EQ(Exception::LiveCount(), live);
  EXPECT_EQ(message, UnicodeString(L"ゼロによる除算"));
}

TEST_F(GuardTest, ControlWordIs1332AfterACaughtFault) {
  SetX87ControlWord(0x027F);  // anything else: 53-bit precision, all masked
  try {
    CallGuarded<Exception>(FaultIntDivide);
  } catch (const Exception&) {
    EXPECT_EQ(X87ControlWord(), RegionControlWord(0x027F));
  }
  EXPECT_EQ(X87ControlWord(), RegionControlWord(0x027F));
  // A pending x87 exception from the faulting code is gone as well.
  SetX87ControlWord(0x027F);
  try {
    CallGuarded<Exception>(FaultFloatZeroDivide);
  } catch (const EZeroDivide&) {
  }
  unsigned short status;
  __asm__ __volatile__("fnstsw %0" : "=m"(status));
  EXPECT_EQ(status & 0x3F, 0) << "exception flags left pending: 0x" << std::hex << status;
  // On x86-64 the word the faulting code loaded goes with its frames.
  EXPECT_EQ(X87ControlWord(), RegionControlWord(0x027F));
}

#if defined(__i386__)
TEST_F(GuardTest, RegistersAndStackPointerComeBackIntact) {
  struct {
    const char* name;
    int(__cdecl* call)(TTestFunc);
  } callers[] = {{"-O0", GuardedCatchO0}, {"-O2", GuardedCatchO2}};
  for (const auto& c : callers) {
    for (TTestFunc fn : {FaultAfterTrashingRegisters, ReturnSeven}) {
      ProbeResult r = {};
      const int result = ProbeRegisters(c.call, fn, &r);
      EXPECT_EQ(result, fn == ReturnSeven ? 7 : -1) << c.name;
      EXPECT_EQ(r.ebx, 0x0B0B0B0Bu) << c.name << std::hex << ": EBX 0x" << r.ebx;
      EXPECT_EQ(r.esi, 0x05151515u) << c.name << std::hex << ": ESI 0x" << r.esi;
      EXPECT_EQ(r.edi, 0x0D1D1D1Du) << c.name << std::hex << ": EDI 0x" << r.edi;
      EXPECT_EQ(r.ebp, 0x0BBB0BBBu) << c.name << std::hex << ": EBP 0x" << r.ebp;
      EXPECT_EQ(r.esp_after, r.esp_before) << c.name << std::hex << ": ESP 0x" << r.esp_after
                                           << " after, 0x" << r.esp_before << " before";
    }
  }
}
#else
// Every register the x64 calling convention makes the callee keep, after a
// fault in code that overwrote all of them without saving any.
void ExpectProbeIntact(const ProbeResult64& r, const char* name) {
  static const char* const kGpr[] = {"RBX", "RBP", "RDI", "RSI", "R12", "R13", "R14", "R15"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r.gpr[i], 0x0B0B0B0B00000001ull + i)
        << name << ": " << kGpr[i] << std::hex << " 0x" << r.gpr[i];
  }
  for (int i = 0; i < 10; ++i) {
    for (int half = 0; half < 2; ++half) {
      EXPECT_EQ(r.xmm[i][half], 0xC0C0C0C000000006ull + i)
          << name << ": XMM" << 6 + i << (half ? " high" : " low") << std::hex << " 0x"
          << r.xmm[i][half];
    }
  }
  EXPECT_EQ(r.rsp_after, r.rsp_before) << name << std::hex << ": RSP 0x" << r.rsp_after
                                       << " after, 0x" << r.rsp_before << " before";
}

TEST_F(GuardTest, RegistersAndStackPointerComeBackIntact) {
  struct {
    const char* name;
    int(__cdecl* call)(TTestFunc);
  } callers[] = {{"-O0", GuardedCatchO0}, {"-O2", GuardedCatchO2}};
  for (const auto& c : callers) {
    for (TTestFunc fn : {FaultAfterTrashingRegisters, ReturnSeven}) {
      ProbeResult64 r = {};
      const int result = ProbeRegisters64(c.call, fn, &r);
      EXPECT_EQ(result, fn == ReturnSeven ? 7 : -1) << c.name;
      ExpectProbeIntact(r, c.name);
    }
  }
}
#endif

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

// Bytes in use in all of the process's heaps.
size_t HeapBytesInUse() {
  HANDLE heaps[64];
  DWORD n = GetProcessHeaps(64, heaps);
  size_t total = 0;
  for (DWORD i = 0; i < n && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return counters.PrivateUsage;
}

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
  DWORD handles_before = 0, handles_after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles_before);
  const size_t heap_before = HeapBytesInUse();
  const size_t private_before = PrivateBytes();
  const long created = Exception::CreatedCount();
  const long live = Exception::LiveCount();
  void* chain = CurrentHandlerChain();

#if defined(__i386__)
  ProbeResult r = {};
  EXPECT_EQ(ProbeRegisters(GuardedCatchO2, ManyFaults, &r), 0);
  EXPECT_EQ(r.esp_after, r.esp_before);
  EXPECT_EQ(r.ebx, 0x0B0B0B0Bu);
#else
  ProbeResult64 r = {};
  EXPECT_EQ(ProbeRegisters64(GuardedCatchO2, ManyFaults, &r), 0);
  ExpectProbeIntact(r, "100,000 faults");
#endif

  GetProcessHandleCount(GetCurrentProcess(), &handles_after);
  EXPECT_EQ(Exception::CreatedCount(), created + 100000);
  EXPECT_EQ(Exception::LiveCount(), live);
  EXPECT_EQ(CurrentHandlerChain(), chain);
  EXPECT_EQ(handles_after, handles_before);
  EXPECT_EQ(HeapBytesInUse(), heap_before);
  // Private memory may move by a page or two of bookkeeping, not by a
  // share of 100,000 faults.
  EXPECT_LT(PrivateBytes(), private_before + 64 * 1024)
      << "before " << private_before << ", after " << PrivateBytes();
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

}  // namespace

TEST_F(GuardTest, EveryStackOverflowIsCaughtNotOnlyTheFirst) {
  void* const first_guard = StackGuardPage();
  ASSERT_NE(first_guard, nullptr) << "the stack has no guard page to begin with";
  for (int round = 1; round <= 3; ++round) {
    try {
      CallGuarded<Exception>(FaultStackOverflow);
      FAIL() << "round " << round << ": no exception";
    } catch (const EStackOverflow& e) {
      EXPECT_EQ(e.Message(), UnicodeString(L"スタックオーバーフロー")) << "round " << round;
    }
    EXPECT_EQ(StackGuardPage(), first_guard) << "round " << round << ": guard page not re-armed";
  }
  EXPECT_FALSE(RearmStackGuard()) << "a guard page in place needs no re-arming";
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
    TTestFunc fn =
        reinterpret_cast<TTestFunc>(reinterpret_cast<void*>(GetProcAddress(module, c.export_name)));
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
