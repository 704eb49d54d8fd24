// One row per way to fault: what faults, the class and message the host
// must receive, and the code the platform reports.
#include "runtime/fault_table.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/dynlib.h"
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
// An access violation raised by hand, with fewer parameters than the
// processor's gives: the access word and the address are not known.
int __cdecl RaiseAccessViolationBare() {
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
  return 0;
}
int __cdecl RaiseAccessViolationWriteOnly() {
  const ULONG_PTR write = 1;
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 1, &write);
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
ForeignFunction Code(std::initializer_list<unsigned char> bytes) {
  static unsigned char* page = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  static size_t used = 0;
  unsigned char* start = page + used;
  for (unsigned char b : bytes) page[used++] = b;
  used = (used + 15) & ~size_t(15);
  FlushInstructionCache(GetCurrentProcess(), page, 4096);
  return reinterpret_cast<ForeignFunction>(start);
}
// A leaf with nothing on the stack needs no unwind data on x86_64 either.
#if defined(__x86_64__)
int __cdecl ReadInNoModule() {
  static ForeignFunction f = Code({0x8B, 0x04, 0x25, 0x30, 0, 0, 0, 0xC3});  // mov eax, [0x30]; ret
  return f();
}
int __cdecl WriteInNoModule() {
  // mov dword [0x40], 1; ret
  static ForeignFunction f = Code({0xC7, 0x04, 0x25, 0x40, 0, 0, 0, 1, 0, 0, 0, 0xC3});
  return f();
}
// The processor has no instruction that raises it in 64-bit mode, but the
// code is still mapped.
int __cdecl RaiseArrayBounds() {
  RaiseException(EXCEPTION_ARRAY_BOUNDS_EXCEEDED, 0, 0, nullptr);
  return 0;
}
#else
int __cdecl ReadInNoModule() {
  static ForeignFunction f = Code({0xA1, 0x30, 0, 0, 0, 0xC3});  // mov eax, [0x30]; ret
  return f();
}
int __cdecl WriteInNoModule() {
  // mov dword [0x40], 1; ret
  static ForeignFunction f = Code({0xC7, 0x05, 0x40, 0, 0, 0, 1, 0, 0, 0, 0xC3});
  return f();
}
#endif

enum Where { kAnywhere, kInNtdll, kInNoModule };

// What the host receives: the code, the object's class followed by its
// ancestors, and the message ("@" stands for the faulting instruction's
// address).
struct Outcome {
  DWORD code;
  const char* classes;
  const wchar_t* message;
};

struct Row {
  const char* name;
  ForeignFunction fault;
  Outcome expected;  // as Windows reports it
  Outcome wine;      // what Wine 8 reports where it differs (code 0: it does not)
  Where where;
  const void* accessed;  // access violations: the address read or written
};

const char kDivByZero[] = "EDivByZero EIntError EExternal Exception";
const char kIntOverflow[] = "EIntOverflow EIntError EExternal Exception";
const char kRangeError[] = "ERangeError EIntError EExternal Exception";
const char kInvalidOp[] = "EInvalidOp EMathError EExternal Exception";
const char kZeroDivide[] = "EZeroDivide EMathError EExternal Exception";
const char kOverflow[] = "EOverflow EMathError EExternal Exception";
const char kUnderflow[] = "EUnderflow EMathError EExternal Exception";
const char kAccessViolation[] = "EAccessViolation EExternal Exception";

const wchar_t kAvNtdllRead[] =
    L"モジュール 'ntdll.dll' のアドレス @ "
    L"でアドレス " ADDRESS_PAD L"00000010 に対する読み取り違反がおきました。";
const wchar_t kAvNtdllWrite[] =
    L"モジュール 'ntdll.dll' のアドレス @ "
    L"でアドレス " ADDRESS_PAD L"00000020 に対する書き込み違反がおきました。";
const wchar_t kAvNoModuleRead[] =
    L"アドレス @ でアドレス " ADDRESS_PAD L"00000030 に対する読み取り違反がおきました。";
const wchar_t kAvNoModuleWrite[] =
    L"アドレス @ でアドレス " ADDRESS_PAD L"00000040 に対する書き込み違反がおきました。";

constexpr Outcome kSame = {0, nullptr, nullptr};

// 64-bit Wine reports a denormal operand of the x87 unit as an underflow.
#if defined(__x86_64__)
constexpr Outcome kDenormalOnWine = {0xC0000093, kUnderflow, L"浮動小数点数のアンダーフロー"};
#else
constexpr Outcome kDenormalOnWine = kSame;
#endif

const Row kRows[] = {
    {"idiv by zero",
     FaultIntDivide,
     {0xC0000094, kDivByZero, L"ゼロによる除算"},
     kSame,
     kAnywhere,
     nullptr},
    // Windows tells the quotient overflow of IDIV from a zero divisor;
    // Wine (like Linux's SIGFPE) reports both as a zero divisor.
    {"idiv overflow",
     FaultIntDivideOverflow,
     {0xC0000095, kIntOverflow, L"整数のオーバーフロー"},
     {0xC0000094, kDivByZero, L"ゼロによる除算"},
     kAnywhere,
     nullptr},
    {"idiv overflow code raised",
     RaiseIntOverflow,
     {0xC0000095, kIntOverflow, L"整数のオーバーフロー"},
     kSame,
     kAnywhere,
     nullptr},
#if defined(__i386__)
    // INTO and BOUND exist only outside 64-bit mode.
    {"into",
     FaultInto,
     {0xC0000095, kIntOverflow, L"整数のオーバーフロー"},
     kSame,
     kAnywhere,
     nullptr},
    {"bound",
     FaultBound,
     {0xC000008C, kRangeError, L"範囲チェックエラー"},
     kSame,
     kAnywhere,
     nullptr},
#else
    {"array bounds code raised",
     RaiseArrayBounds,
     {0xC000008C, kRangeError, L"範囲チェックエラー"},
     kSame,
     kAnywhere,
     nullptr},
#endif
    {"x87 zero divide",
     FaultFloatZeroDivide,
     {0xC000008E, kZeroDivide, L"0 による浮動小数点数除算"},
     kSame,
     kAnywhere,
     nullptr},
    {"x87 invalid",
     FaultFloatInvalid,
     {0xC0000090, kInvalidOp, L"不正な浮動小数点数演算命令"},
     kSame,
     kAnywhere,
     nullptr},
    {"x87 stack check",
     FaultFloatStackCheck,
     {0xC0000092, kInvalidOp, L"不正な浮動小数点数演算命令"},
     kSame,
     kAnywhere,
     nullptr},
    {"x87 inexact",
     FaultFloatInexact,
     {0xC000008F, kInvalidOp, L"不正な浮動小数点数演算命令"},
     kSame,
     kAnywhere,
     nullptr},
    {"x87 overflow",
     FaultFloatOverflow,
     {0xC0000091, kOverflow, L"浮動小数点数のオーバーフロー"},
     kSame,
     kAnywhere,
     nullptr},
    {"x87 underflow",
     FaultFloatUnderflow,
     {0xC0000093, kUnderflow, L"浮動小数点数のアンダーフロー"},
     kSame,
     kAnywhere,
     nullptr},
    {"x87 denormal",
     FaultFloatDenormal,
     {0xC000008D, kUnderflow, L"浮動小数点数のアンダーフロー"},
     kDenormalOnWine,
     kAnywhere,
     nullptr},
    {"hlt",
     FaultPrivileged,
     {0xC0000096, "EPrivilege EExternal Exception", L"特権命令"},
     kSame,
     kAnywhere,
     nullptr},
    {"stack overflow",
     FaultStackOverflow,
     {0xC00000FD, "EStackOverflow EExternal Exception", L"スタックオーバーフロー"},
     kSame,
     kAnywhere,
     nullptr},
    {"ctrl-c raised",
     RaiseControlC,
     {0xC000013A, "EControlC EExternal Exception", L"CTRL-C"},
     kSame,
     kAnywhere,
     nullptr},
    {"unmapped code raised",
     RaiseUnmappedCode,
     {0xE0001234, "EExternalException EExternal Exception", L"外部例外 E0001234"},
     kSame,
     kAnywhere,
     nullptr},
    {"read in ntdll",
     ReadInNtdll,
     {0xC0000005, kAccessViolation, kAvNtdllRead},
     kSame,
     kInNtdll,
     reinterpret_cast<const void*>(0x10)},
    {"write in ntdll",
     WriteInNtdll,
     {0xC0000005, kAccessViolation, kAvNtdllWrite},
     kSame,
     kInNtdll,
     reinterpret_cast<const void*>(0x20)},
    {"read in no module",
     ReadInNoModule,
     {0xC0000005, kAccessViolation, kAvNoModuleRead},
     kSame,
     kInNoModule,
     reinterpret_cast<const void*>(0x30)},
    {"write in no module",
     WriteInNoModule,
     {0xC0000005, kAccessViolation, kAvNoModuleWrite},
     kSame,
     kInNoModule,
     reinterpret_cast<const void*>(0x40)},
    {"access violation raised bare",
     RaiseAccessViolationBare,
     {0xC0000005, kAccessViolation, L"アクセス違反"},
     kSame,
     kAnywhere,
     nullptr},
    {"access violation raised with one parameter",
     RaiseAccessViolationWriteOnly,
     {0xC0000005, kAccessViolation, L"アクセス違反"},
     kSame,
     kAnywhere,
     nullptr},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The x87 exceptions qemu's software emulation never raises, whatever the
// control word: tools/x87-probe.py shows it there with no Wine and no code
// of ours. In its emulated machine these rows say nothing of the region.
const char* const kNotRaisedByQemu[] = {"x87 stack check", "x87 denormal"};

bool NotRaisedHere(const Row& row) {
  if (EmulatedBy() != "qemu-tcg") return false;
  for (const char* name : kNotRaisedByQemu) {
    if (std::string(name) == row.name) return true;
  }
  return false;
}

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

// A descriptor's class and its ancestors, as the region walks them.
std::string Lineage(const ExceptionClass& cls) {
  std::string out;
  for (const ExceptionClass* c = &cls; c != nullptr; c = c->Parent) {
    if (!out.empty()) out += ' ';
    out += c->Name;
  }
  return out;
}

// Checks what arrived against the row: the expected outcome, or under Wine
// its alternative where the row has one and Wine gave that code.
void CheckOutcome(const Row& row, const Exception& e) {
  const EExternal* ext = dynamic_cast<const EExternal*>(&e);
  ASSERT_NE(ext, nullptr) << row.name << ": not an EExternal but " << ClassName(e);
  const DWORD got = ext->ExceptionCode();
  const bool alternative = RunningOnWine() && row.wine.code != 0 && got == row.wine.code;
  const Outcome& want = alternative ? row.wine : row.expected;
  EXPECT_EQ(got, want.code) << row.name << std::hex << ": want 0x" << want.code << ", got 0x"
                            << got;
  const std::string classes = want.classes;
  EXPECT_EQ(ClassName(e), classes.substr(0, classes.find(' '))) << row.name;
  const ExceptionClass& cls = ClassForExceptionCode(got);
  EXPECT_EQ(Lineage(cls), classes) << row.name << ": descriptor of code 0x" << std::hex << got;
  EXPECT_TRUE(cls.Type == typeid(e))
      << row.name << ": descriptor " << cls.Name << " for a " << ClassName(e);
  EXPECT_EQ(e.Message(), UnicodeString(Expand(want.message, ext->ExceptionAddress()).c_str()))
      << row.name;
  if (row.where == kInNtdll) {
    EXPECT_EQ(ModuleOf(ext->ExceptionAddress()), L"ntdll.dll") << row.name;
  } else if (row.where == kInNoModule) {
    EXPECT_EQ(ModuleOf(ext->ExceptionAddress()), L"") << row.name;
  }
  if (const EAccessViolation* av = dynamic_cast<const EAccessViolation*>(&e)) {
    EXPECT_EQ(av->AccessedAddress(), row.accessed) << row.name;
  }
}

class FaultTableTest : public FpuRestoringTest, public ::testing::WithParamInterface<Row> {};

// A class of the kind a framework above the run-time declares, unrelated to
// every fault.
EXCEPTION_CLASS(EUnrelatedError, Exception) {
 public:
  using Base::Base;
};

ForeignFunction inner_fault;
constexpr int kTakenByInnerRegion = -12345;
// Whatever the inner region takes comes out of it as a C++ exception here;
// what it declines goes past this frame to the outer region.
int __cdecl InsideUnrelatedRegion() {
  try {
    return CallInRegion<EUnrelatedError>(inner_fault);
  } catch (const Exception&) {
    return kTakenByInnerRegion;
  }
}

}  // namespace

TEST_P(FaultTableTest, ArrivesAsItsClassWithItsMessage) {
  const Row& row = GetParam();
  if (NotRaisedHere(row)) GTEST_SKIP() << row.name << ": qemu's emulation never raises it";
  const long created = Exception::CreatedCount();
  try {
    int r = CallInRegion<Exception>(row.fault);
    FAIL() << row.name << ": returned " << r << " instead of faulting";
  } catch (const Exception& e) {
    EXPECT_EQ(Exception::CreatedCount(), created + 1) << row.name << ": exactly one object";
    EXPECT_EQ(X87ControlWord(), X87ControlWordAfterFault(saved_control_word()))
        << row.name << std::hex << ": control word 0x" << X87ControlWord();
    CheckOutcome(row, e);
    // The row as seen, for the record of what this platform reports.
    const EExternal& ext = static_cast<const EExternal&>(e);
    std::printf("  %-26s %-18s 0x%08lX  %s\n", row.name, ClassName(e).c_str(), ext.ExceptionCode(),
                Utf8(e.Message()).c_str());
  }
}

// A region for a class no fault belongs to declines every fault without
// making an object; the outer region receives it unchanged.
TEST_P(FaultTableTest, RegionForAnUnrelatedClassDeclinesIt) {
  const Row& row = GetParam();
  if (NotRaisedHere(row)) GTEST_SKIP() << row.name << ": qemu's emulation never raises it";
  inner_fault = row.fault;
  const long created = Exception::CreatedCount();
  try {
    int r = CallInRegion<Exception>(InsideUnrelatedRegion);
    if (r == kTakenByInnerRegion) FAIL() << row.name << ": the unrelated region took it";
    FAIL() << row.name << ": returned " << r << " instead of faulting";
  } catch (const Exception& e) {
    EXPECT_EQ(Exception::CreatedCount(), created + 1) << row.name << ": exactly one object";
    CheckOutcome(row, e);
  }
}

// Every code the run-time maps has a row above, so no mapping goes untested.
TEST(FaultTableCoverageTest, EveryMappedCodeHasARow) {
  for (const FaultRow& mapped : kFaultTable) {
    bool found = false;
    for (const Row& row : kRows) found = found || row.expected.code == mapped.code;
    EXPECT_TRUE(found) << "code 0x" << std::hex << mapped.code << " (" << mapped.cls.Name
                       << ") has no row";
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

namespace {

// A copy of the faulting fixture in a folder whose full path is longer than
// MAX_PATH; removed again when the test ends.
class DeepCopy {
 public:
  explicit DeepCopy(const wchar_t* file_name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    folder += L"fault-table-deep";
    folders_.push_back(folder);
    for (wchar_t c : {L'a', L'b', L'c'}) {
      folder += L'\\';
      folder += std::wstring(100, c);
      folders_.push_back(folder);
    }
    for (const std::wstring& f : folders_) CreateDirectoryW(Long(f).c_str(), nullptr);
    path_ = folder + L'\\' + file_name;
    const std::wstring source = common::BesideProgram(L"runtime_fixture.dll");
    copied_ = CopyFileW(source.c_str(), Long(path_).c_str(), FALSE) != 0;
  }
  ~DeepCopy() {
    DeleteFileW(Long(path_).c_str());
    for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) RemoveDirectoryW(Long(*f).c_str());
  }
  bool copied() const { return copied_; }
  const std::wstring& path() const { return path_; }

 private:
  static std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }
  std::vector<std::wstring> folders_;
  std::wstring path_;
  bool copied_ = false;
};

const wchar_t kAvDeepRead[] =
    L"モジュール 'deep_fixture.dll' のアドレス @ でアドレス " ADDRESS_PAD L"00000050 "
    L"に対する読み取り違反がおきました。";

}  // namespace

// The message names the module by its file name however long the folder
// it was loaded from.
TEST(FaultTableModuleTest, AccessViolationNamesAModuleLoadedFromALongPath) {
  DeepCopy copy(L"deep_fixture.dll");
  ASSERT_TRUE(copy.copied()) << "copy to "
                             << Utf8(copy.path().c_str(), static_cast<int>(copy.path().size()))
                             << " failed: " << GetLastError();
  HMODULE module = LoadLibraryW(copy.path().c_str());
  ASSERT_NE(module, nullptr) << "load failed: " << GetLastError();
  std::vector<wchar_t> loaded(32768);
  const DWORD length = GetModuleFileNameW(module, loaded.data(), loaded.size());
  EXPECT_GE(length, DWORD{MAX_PATH}) << "the loader knows the module by a shorter path";
  ForeignFunction fn = reinterpret_cast<ForeignFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "ReadBadPointer")));
  ASSERT_NE(fn, nullptr);
  try {
    CallInRegion<Exception>(fn);
    ADD_FAILURE() << "ReadBadPointer returned";
  } catch (const EAccessViolation& e) {
    EXPECT_EQ(e.Message(), UnicodeString(Expand(kAvDeepRead, e.ExceptionAddress()).c_str()));
  }
  FreeLibrary(module);
}

namespace {

// A view of a file mapping, unmapped again with its handles when the test
// ends: of the page file when `path` is null, else of that file, as data.
class MappedView {
 public:
  explicit MappedView(const wchar_t* path) {
    if (path != nullptr) {
      file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file_ == INVALID_HANDLE_VALUE) return;
    }
    mapping_ = CreateFileMappingW(file_, nullptr, path != nullptr ? PAGE_READONLY : PAGE_READWRITE,
                                  0, path != nullptr ? 0 : 0x10000, nullptr);
    if (mapping_ == nullptr) return;
    view_ = MapViewOfFile(mapping_, path != nullptr ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, 0);
  }
  ~MappedView() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  const char* view() const { return static_cast<const char*>(view_); }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

// The loader's own answer for the module that holds `address`.
HMODULE LoaderModuleAt(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<const wchar_t*>(address), &module);
  return module;
}

const int kProgramData = 1;

}  // namespace

// The module a fault's message names is one the loader knows: memory that
// merely lies committed under an allocation base, or that maps a file (a
// library's own file among them, read as data), is in no module.
TEST(FaultTableModuleTest, ModuleHoldingNamesOnlyALoadedImage) {
  const std::wstring fixture = common::BesideProgram(L"runtime_fixture.dll");
  HMODULE loaded = LoadLibraryW(fixture.c_str());
  ASSERT_NE(loaded, nullptr) << "load failed: " << GetLastError();
  const void* fixture_code =
      reinterpret_cast<const void*>(GetProcAddress(loaded, "ReadBadPointer"));
  ASSERT_NE(fixture_code, nullptr);
  void* heap = HeapAlloc(GetProcessHeap(), 0, 64);
  ASSERT_NE(heap, nullptr);
  int on_stack = 0;
  const MappedView anonymous(nullptr);
  const MappedView library_file(fixture.c_str());
  ASSERT_NE(anonymous.view(), nullptr) << "no view of the page file: " << GetLastError();
  ASSERT_NE(library_file.view(), nullptr) << "no view of the library's file: " << GetLastError();
  ASSERT_EQ(library_file.view()[0], 'M') << "the view does not hold the library's headers";

  const struct {
    const char* name;
    const void* address;
    DWORD type;  // of the memory at the address, as the system reports it
    bool in_module;
  } rows[] = {
      {"a heap block", heap, MEM_PRIVATE, false},
      {"a local variable on the stack", &on_stack, MEM_PRIVATE, false},
      {"a view of the page file", anonymous.view() + 0x100, MEM_MAPPED, false},
      {"the headers of a library's file mapped as data", library_file.view(), MEM_MAPPED, false},
      {"the program's own data", &kProgramData, MEM_IMAGE, true},
      {"a loaded library's code", fixture_code, MEM_IMAGE, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's memory is of the kind it names, and the loader knows the
    // module a row expects.
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(row.address, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
        info.Type != row.type) {
      ADD_FAILURE() << std::hex << "memory of state 0x" << info.State << " and type 0x" << info.Type
                    << ", not committed of type 0x" << row.type;
      continue;
    }
    const HMODULE want = row.in_module ? LoaderModuleAt(row.address) : nullptr;
    if (row.in_module && want == nullptr) {
      ADD_FAILURE() << "the loader knows no module there";
      continue;
    }
    const HMODULE got = ModuleHolding(row.address);
    const std::wstring got_path = got != nullptr ? common::ModulePath(got) : std::wstring();
    EXPECT_EQ(got, want) << "expected " << (want ? Utf8(ModuleOf(row.address)) : "no module")
                         << ", got "
                         << (got == nullptr     ? "no module"
                             : got_path.empty() ? "a base where the loader knows no module"
                                                : Utf8(got_path));
  }
  HeapFree(GetProcessHeap(), 0, heap);
  FreeLibrary(loaded);
}
