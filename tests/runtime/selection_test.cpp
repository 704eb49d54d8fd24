// The protected region's choice: which class it takes and which it passes
// on, before any object exists, and the message of what it took, which the
// host's copy keeps after the faulting module is gone.
#include <string>

#include "krellix_file_name.h"
#include "runtime/messages.h"
#include "test_support.h"

TEST_F(ProtectedRegionTest, CallThatDoesNotFaultReturnsItsResult) {
  void* chain = CurrentHandlerChain();
  const long created = Exception::CreatedCount();
  EXPECT_EQ(CallInRegion<Exception>(ReturnSeven), 7);
  EXPECT_EQ(CallInRegion(EDivByZero::ClassInfo(), ReturnSeven), 7);
  EXPECT_EQ(Exception::CreatedCount(), created);
  EXPECT_EQ(CurrentHandlerChain(), chain) << "the region's frame must be unlinked";
}

TEST_F(ProtectedRegionTest, AcceptsTheFaultsClassAndItsAncestorsOnly) {
  const ExceptionClass* accepting[] = {&Exception::ClassInfo(), &EExternal::ClassInfo(),
                                       &EIntError::ClassInfo(), &EDivByZero::ClassInfo()};
  for (const ExceptionClass* cls : accepting) {
    try {
      CallInRegion(*cls, FaultIntDivide);
      ADD_FAILURE() << cls->Name << ": no exception";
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
      const int r = CallInRegion<Exception>([]() -> int {
        try {
          return CallInRegion(*inner, FaultIntDivide);
        } catch (const Exception&) {
          return kTakenByInner;
        }
      });
      ADD_FAILURE() << cls->Name
                    << (r == kTakenByInner ? ": the inner region took it" : ": no exception");
    } catch (const EDivByZero&) {
      EXPECT_EQ(Exception::CreatedCount(), created + 1) << cls->Name;
    }
  }
}

TEST_F(ProtectedRegionTest, InnerRegionPassesADeclinedFaultOnWithoutMakingAnObject) {
  void* chain = CurrentHandlerChain();
  const long created = Exception::CreatedCount();
  const long live = Exception::LiveCount();
  try {
    CallInRegion<Exception>(InnerRegionAroundAccessViolation);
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
  return CallInRegion<EIntError>(RaiseContinuableThenReturn);
}

}  // namespace

// A declined exception is left exactly as it was: an outer frame can still
// continue execution at the point where it was raised.
TEST_F(ProtectedRegionTest, DeclinedExceptionCanStillBeContinuedByAnOuterFrame) {
  const long created = Exception::CreatedCount();
  continued = 0;
  EXPECT_EQ(CallUnderFrame(reinterpret_cast<void*>(ContinueHandler), InnerRegionAroundContinuable),
            5);
  EXPECT_EQ(continued, 1);
  EXPECT_EQ(Exception::CreatedCount(), created);
}

TEST_F(ProtectedRegionTest, ObjectSharesTheStartupTextUntilTheHostMakesItsOwnCopy) {
  UnicodeString message;
  const long live = Exception::LiveCount();
  try {
    CallInRegion<Exception>(FaultIntDivide);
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

struct LoadedFault {
  const wchar_t* file;
  const char* export_name;
  std::wstring expected;  // "@" stands for the faulting instruction's address
};

}  // namespace

// The message the host copies out survives the library's release: it shares
// storage with nothing in the library or the object.
TEST_F(ProtectedRegionTest, MessageCopiedOutSurvivesTheReleaseOfTheFaultingModule) {
  const LoadedFault cases[] = {
      {KRELLIX_FILE_NAME, "TestFunc", L"ゼロによる除算"},
      {L"runtime_fixture.dll", "ReadBadPointer",
       L"モジュール 'runtime_fixture.dll' のアドレス @ でアドレス " ADDRESS_PAD L"00000050 "
       L"に対する読み取り違反がおきました。"},
  };
  for (const LoadedFault& c : cases) {
    HMODULE module = LoadLibraryW(c.file);
    ASSERT_NE(module, nullptr) << Utf8(c.file, lstrlenW(c.file)) << ": " << GetLastError();
    ForeignFunction fn = reinterpret_cast<ForeignFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, c.export_name)));
    ASSERT_NE(fn, nullptr);
    UnicodeString message;
    const void* address = nullptr;
    try {
      CallInRegion<Exception>(fn);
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
