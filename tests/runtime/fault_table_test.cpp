// One row per way to fault: what faults, the class and message the host
// must receive, and the code the platform reports.
#include <cxxabi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

// Faults made by calls rather than instruction bytes.
int __cdecl RaiseControlC() {
  RaiseException(STATUS_CONTROL_C_EXIT, 0, 0, nullptr);
  return 0;
}
int __cdecl RaiseUnmappedCode() {
  RaiseException(0xE0001234, 0, 0, nullptr);
  return 0;
}
// The codes Windows gives where Wine gives another, raised as Windows
// would report them.
int __cdecl RaiseIntOverflow() {
  RaiseException(EXCEPTION_INT_OVERFLOW, 0, 0, nullptr);
  return 0;
}

// A system routine handed a bad pointer: the fault lies inside ntdll.
template <class F>
F Ntdll(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}
int __cdecl ReadInNtdll() {
  return static_cast<int>(
      Ntdll<size_t(__cdecl*)(const wchar_t*)>("wcslen")(reinterpret_cast<const wchar_t*>(0x10)));
}
int __cdecl WriteInNtdll() {
  Ntdll<void*(__cdecl*)(void*, int, size_t)>("memset")(reinterpret_cast<void*>(0x20), 0, 16);
  return 0;
}

// Code that lies in no module: a page of our own with a load or a store
// through a bad address in it.
TTestFunc Code(std::initializer_list<unsigned char> bytes) {
  static unsigned char* page = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  static size_t used = 0;
  unsigned char* start = page + used;
  for (unsigned char b : bytes) page[used++] = b;
  used = (used + 15) & ~size_t(15);
  FlushInstructionCache(GetCurrentProcess(), page, 4096);
  return reinterpret_cast<TTestFunc>(start);
}
#if defined(__x86_64__)
// An absolute address needs a SIB byte here: without one the displacement
// is RIP-relative.
int __cdecl ReadInNoModule() {
  static TTestFunc f = Code({0x8B, 0x04, 0x25, 0x30, 0, 0, 0, 0xC3});  // mov eax, [0x30]; ret
  return f();
}
int __cdecl WriteInNoModule() {
  // mov dword [0x40], 1; ret
  static TTestFunc f = Code({0xC7, 0x04, 0x25, 0x40, 0, 0, 0, 1, 0, 0, 0, 0xC3});
  return f();
}
#else
int __cdecl ReadInNoModule() {
  static TTestFunc f = Code({0xA1, 0x30, 0, 0, 0, 0xC3});  // mov eax, [0x30]; ret
  return f();
}
int __cdecl WriteInNoModule() {
  // mov dword [0x40], 1; ret
  static TTestFunc f = Code({0xC7, 0x05, 0x40, 0, 0, 0, 1, 0, 0, 0, 0xC3});
  return f();
}
#endif

enum Where { kAnywhere, kInNtdll, kInNoModule };

struct Row {
  const char* name;
  TTestFunc fault;
  const ExceptionClass& cls;
  DWORD windows_code;
  DWORD wine_code;         // what Wine 8 reports, when it differs from Windows
  const wchar_t* message;  // "@" stands for the faulting instruction's address
  Where where;
  const void* accessed;  // access violations: the address read or written
};

const wchar_t kAvNtdllRead[] =
    L"モジュール 'ntdll.dll' のアドレス @ でアドレス " ADDRESS_PAD L"00000010 に対する読み取り違反がおきました。";
const wchar_t kAvNtdllWrite[] =
    L"モジュール 'ntdll.dll' のアドレス @ でアドレス " ADDRESS_PAD L"00000020 に対する書き込み違反がおきました。";
const wchar_t kAvNoModuleRead[] =
    L"アドレス @ でアドレス " ADDRESS_PAD L"00000030 に対する読み取り違反がおきました。";
const wchar_t kAvNoModuleWrite[] =
    L"アドレス @ でアドレス " ADDRESS_PAD L"00000040 に対する書き込み違反がおきました。";

const Row kRows[] = {
    {"idiv by zero", FaultIntDivide, EDivByZero::ClassInfo(), 0xC0000094, 0, L"ゼロによる除算",
     kAnywhere, nullptr},
    // Windows tells the quotient overflow of IDIV from a zero divisor;
    // Wine (like Linux's SIGFPE) reports both as a zero divisor.
    {"idiv overflow", FaultIntDivideOverflow, EIntOverflow::ClassInfo(), 0xC0000095, 0xC0000094,
     L"整数のオーバーフロー", kAnywhere, nullptr},
    {"idiv overflow code raised", RaiseIntOverflow, EIntOverflow::ClassInfo(), 0xC0000095, 0,
     L"整数のオーバーフロー", kAnywhere, nullptr},
#if defined(__i386__)
    // INTO and BOUND exist only outside 64-bit mode: i386 rows.
    {"into", FaultInto, EIntOverflow::ClassInfo(), 0xC0000095, 0, L"整数のオーバーフロー",
     kAnywhere, nullptr},
    {"bound", FaultBound, ERangeError::ClassInfo(), 0xC000008C, 0, L"範囲チェックエラー", kAnywhere,
     nullptr},
#endif
    {"x87 zero divide", FaultFloatZeroDivide, EZeroDivide::ClassInfo(), 0xC000008E, 0,
     L"0 による浮動小数点数除算", kAnywhere, nullptr},
    {"x87 invalid", FaultFloatInvalid, EInvalidOp::ClassInfo(), 0xC0000090, 0,
     L"不正な浮動小数点数演算命令", kAnywhere, nullptr},
    {"x87 stack check", FaultFloatStackCheck, EInvalidOp::ClassInfo(), 0xC0000092, 0,
     L"不正な浮動小数点数演算命令", kAnywhere, nullptr},
    {"x87 inexact", FaultFloatInexact, EInvalidOp::ClassInfo(), 0xC000008F, 0,
     L"不正な浮動小数点数演算命令", kAnywhere, nullptr},
    {"x87 overflow", FaultFloatOverflow, EOverflow::ClassInfo(), 0xC0000091, 0,
     L"浮動小数点数のオーバーフロー", kAnywhere, nullptr},
    {"x87 underflow", FaultFloatUnderflow, EUnderflow::ClassInfo(), 0xC0000093, 0,
     L"浮動小数点数のアンダーフロー", kAnywhere, nullptr},
    // 64-bit Wine reports a denormal operand as an underflow: the same class.
    {"x87 denormal", FaultFloatDenormal, EUnderflow::ClassInfo(), 0xC000008D,
     sizeof(void*) > 4 ? 0xC0000093 : 0,
     L"浮動小数点数のアンダーフロー", kAnywhere, nullptr},
    {"hlt", FaultPrivileged, EPrivilege::ClassInfo(), 0xC0000096, 0, L"特権命令", kAnywhere,
     nullptr},
    {"stack overflow", FaultStackOverflow, EStackOverflow::ClassInfo(), 0xC00000FD, 0,
     L"スタックオーバーフロー", kAnywhere, nullptr},
    {"ctrl-c raised", RaiseControlC, EControlC::ClassInfo(), 0xC000013A, 0, L"CTRL-C", kAnywhere,
     nullptr},
    {"unmapped code raised", RaiseUnmappedCode, EExternalException::ClassInfo(), 0xE0001234, 0,
     L"外部例外 E0001234", kAnywhere, nullptr},
    {"read in ntdll", ReadInNtdll, EAccessViolation::ClassInfo(), 0xC0000005, 0, kAvNtdllRead,
     kInNtdll, reinterpret_cast<const void*>(0x10)},
    {"write in ntdll", WriteInNtdll, EAccessViolation::ClassInfo(), 0xC0000005, 0, kAvNtdllWrite,
     kInNtdll, reinterpret_cast<const void*>(0x20)},
    {"read in no module", ReadInNoModule, EAccessViolation::ClassInfo(), 0xC0000005, 0,
     kAvNoModuleRead, kInNoModule, reinterpret_cast<const void*>(0x30)},
    {"write in no module", WriteInNoModule, EAccessViolation::ClassInfo(), 0xC0000005, 0,
     kAvNoModuleWrite, kInNoModule, reinterpret_cast<const void*>(0x40)},
};

std::wstring Expand(const wchar_t* pattern, const void* address) {
  std::wstring out(pattern);
  size_t at = out.find(L'@');
  if (at != std::wstring::npos) out.replace(at, 1, Hex8(address));
  return out;
}

std::string ClassName(const Exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 ? name : typeid(e).name();
  std::free(name);
  return out;
}

class FaultTableTest : public FpuRestoringTest, public ::testing::WithParamInterface<Row> {};

}  // namespace

TEST_P(FaultTableTest, ArrivesAsItsClassWithItsMessage) {
  const Row& row = GetParam();
  const DWORD code = RunningOnWine() && row.wine_code != 0 ? row.wine_code : row.windows_code;
  const ExceptionClass& cls = code == row.windows_code ? row.cls : ClassForExceptionCode(code);
  const long created = Exception::CreatedCount();
  const unsigned short entry_cw = X87ControlWord();
  try {
    int r = CallGuarded<Exception>(row.fault);
    FAIL() << row.name << ": returned " << r << " instead of faulting";
  } catch (const Exception& e) {
    EXPECT_EQ(Exception::CreatedCount(), created + 1) << row.name << ": exactly one object";
    EXPECT_EQ(X87ControlWord(), RegionControlWord(entry_cw)) << row.name;
    EXPECT_STREQ(typeid(e).name(), cls.type.name()) << row.name << ": want " << cls.name;
    const EExternal* ext = dynamic_cast<const EExternal*>(&e);
    ASSERT_NE(ext, nullptr) << row.name << ": not an EExternal";
    EXPECT_EQ(ext->ExceptionCode(), code)
        << row.name << std::hex << ": want 0x" << code << ", got 0x" << ext->ExceptionCode();
    if (code == row.windows_code) {
      EXPECT_EQ(e.Message(), UnicodeString(Expand(row.message, ext->ExceptionAddress()).c_str()))
          << row.name;
    } else if (&cls == &row.cls) {
      EXPECT_EQ(e.Message(), UnicodeString(row.message)) << row.name;
    } else {
      // Wine's code: the message is that code's own.
      EXPECT_EQ(e.Message(), UnicodeString(L"ゼロによる除算")) << row.name;
    }
    if (row.where == kInNtdll) {
      EXPECT_EQ(ModuleOf(ext->ExceptionAddress()), L"ntdll.dll") << row.name;
    } else if (row.where == kInNoModule) {
      EXPECT_EQ(ModuleOf(ext->ExceptionAddress()), L"") << row.name;
    }
    if (const EAccessViolation* av = dynamic_cast<const EAccessViolation*>(&e)) {
      EXPECT_EQ(av->AccessedAddress(), row.accessed) << row.name;
    }
    // The row as seen, for the record of what this platform reports.
    std::printf("  %-22s %-18s 0x%08lX  %s\n", row.name, ClassName(e).c_str(), ext->ExceptionCode(),
                Utf8(e.Message()).c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string n = info.param.name;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });
