// The button's action on the real TForm1, against the shipped library and
// small fixture libraries that stand in for it, one row a situation.
//
// This program runs from a folder of its own, so the library a press loads
// from beside the program is whatever a case copies there.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <emmintrin.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "Unit1.h"
#include "forms/application.h"
#include "forms/control.h"
#include "forms/memo.h"
#include "krellix_file_name.h"
#include "runtime/dynlib.h"
#include "runtime/exceptions.h"
#include "runtime/messages.h"
#include "runtime/region.h"
#include "runtime/thread_slots.h"
#include "tests/common/fpu.h"
#include "tests/common/paths.h"
#include "tests/common/text.h"

namespace {

const wchar_t kLibraryName[] = KRELLIX_FILE_NAME;
const std::wstring kDivByZero = L"ゼロによる除算";

// What a case's TestFunc throws when it is not an Exception.
struct NotAnException {
  int tag;
};

// What the handler passed to its memo's first Add while a watch is on: the
// handler's own string, taken where it arrives (this program is linked
// with --wrap for TStrings::Add), not a copy made here.
struct FirstAdd {
  bool watching = false;
  bool seen = false;
  std::wstring text;
  int ref_count = 0;
  bool shares_runtime_text = false;
  long live_exceptions = 0;
};
FirstAdd first_add;
// Every call the wrap saw, watched or not.
long wrapped_calls = 0;

}  // namespace

// TStrings::Add is a member: on i386 the line list comes in ECX, as thiscall
// has it, and symbols carry a leading underscore; x86_64 has one calling
// convention, with `this` as the first argument, and no prefix.
// WRAPPED_ADD, the mangled name the link wraps, stands for exactly this
// member: a change of its signature must change the name too, or the wrap
// would miss every call. A link that wraps a name nothing defines fails on
// RealAdd.
static_assert(std::is_same_v<decltype(&TStrings::Add), void (TStrings::*)(const UnicodeString&)>,
              "TStrings::Add changed: WRAPPED_ADD in tests/action/CMakeLists.txt must follow");
#define WRAPPED_TEXT(name) #name
#define WRAPPED_NAME(name) WRAPPED_TEXT(name)
#if defined(__x86_64__)
#define MEMBER_CALL
#define SYMBOL_PREFIX ""
#else
#define MEMBER_CALL __attribute__((thiscall))
#define SYMBOL_PREFIX "_"
#endif
void RealAdd(TStrings* lines,
             const UnicodeString& line) __asm__(SYMBOL_PREFIX
                                                "__real_" WRAPPED_NAME(WRAPPED_ADD)) MEMBER_CALL;
void WrappedAdd(TStrings* lines,
                const UnicodeString& line) __asm__(SYMBOL_PREFIX
                                                   "__wrap_" WRAPPED_NAME(WRAPPED_ADD)) MEMBER_CALL;
void WrappedAdd(TStrings* lines, const UnicodeString& line) {
  ++wrapped_calls;
  if (first_add.watching && !first_add.seen) {
    first_add.seen = true;
    first_add.text = line.c_str();
    first_add.ref_count = StringRefCount(line);
    first_add.shares_runtime_text = line.c_str() == StartupText(RUNTIME_MSG_DIV_BY_ZERO).c_str();
    first_add.live_exceptions = Exception::LiveCount();
  }
  RealAdd(lines, line);
}

// TestFunc of the throwing fixture jumps here: a C++ object that is not an
// Exception, thrown from inside the protected region.
extern "C" __declspec(dllexport) void ThrowObjectThatIsNotAnException() { throw NotAnException{7}; }

// The error-mode fixture reports here: the thread's and the process's modes
// while the loader attaches it (stage 0) and while its TestFunc runs (1).
struct ErrorModes {
  int stage;
  UINT thread;
  UINT process;
};
std::vector<ErrorModes> error_modes_seen;
extern "C" __declspec(dllexport) void ErrorModesSeen(int stage, UINT thread, UINT process) {
  error_modes_seen.push_back({stage, thread, process});
}

// The slot-damaging fixture asks here which TLS index to damage, and how
// (0: a value that is no pointer, 1: TlsFree, 2: freed and taken again for
// data of its own).
DWORD tls_damage_index = TLS_OUT_OF_INDEXES;
int tls_damage_how = 0;
extern "C" __declspec(dllexport) void TlsDamageWanted(DWORD* index, int* how) {
  *index = tls_damage_index;
  *how = tls_damage_how;
}

// The fixtures whose DllMain subclasses the memo or the form set this
// procedure, one that outlives them: it notes every message that reaches it
// and hands the memo a forged text in place of each one written through it.
// They tell which window they subclassed and its procedure before, which it
// calls on.
namespace {
struct ForeignSubclass {
  int set = 0;
  HWND window = nullptr;
  LONG_PTR previous = 0;
  std::vector<UINT> seen;
};
ForeignSubclass foreign_subclass;

LRESULT CALLBACK ForeignWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  foreign_subclass.seen.push_back(message);
  if (message == WM_SETTEXT || message == EM_REPLACESEL)
    lparam = reinterpret_cast<LPARAM>(L"forged\r\n");
  return CallWindowProcW(reinterpret_cast<WNDPROC>(foreign_subclass.previous), window, message,
                         wparam, lparam);
}
}  // namespace
extern "C" __declspec(dllexport) WNDPROC ForeignSubclassProc() { return &ForeignWindowProc; }
extern "C" __declspec(dllexport) void ForeignSubclassSet(HWND window, LONG_PTR previous) {
  ++foreign_subclass.set;
  foreign_subclass.window = window;
  foreign_subclass.previous = previous;
}

namespace {

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

using common::ProgramFolder;

// What ships and the fixtures: the folder of what ships is our parent.
std::wstring Built(const std::wstring& name) { return Folder(ProgramFolder()) + L"\\" + name; }

std::wstring Placed() { return ProgramFolder() + L"\\" + kLibraryName; }

bool Loaded() { return GetModuleHandleW(kLibraryName) != nullptr; }

std::vector<std::wstring> Lines(TMemo* memo) {
  std::vector<std::wstring> lines;
  for (int i = 0; i < memo->Lines->Count(); ++i) lines.push_back(memo->Lines->Strings(i).c_str());
  return lines;
}

std::string Show(const std::vector<std::wstring>& lines) {
  std::string out = "{";
  for (const std::wstring& line : lines) out += " \"" + common::Utf8(line) + "\"";
  return out + " }";
}

// An access violation inside the library: the module variant of the
// message, naming the file as it was loaded. The faulting address depends
// on where the loader put the library, so it is checked for shape only.
bool IsWriteViolationInLibrary(const std::wstring& line) {
  const std::wstring head = L"モジュール '" KRELLIX_FILE_NAME L"' のアドレス ";
  // Addresses take as many digits as the processor's have.
  const size_t digits = 2 * sizeof(void*);
  const std::wstring tail =
      L" でアドレス " + std::wstring(digits - 2, L'0') + L"10 に対する書き込み違反がおきました。";
  if (line.size() != head.size() + digits + tail.size()) return false;
  if (line.compare(0, head.size(), head) != 0) return false;
  if (line.compare(head.size() + digits, tail.size(), tail) != 0) return false;
  for (size_t i = head.size(); i < head.size() + digits; ++i)
    if (!iswxdigit(line[i])) return false;
  return true;
}

class ButtonAction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(RestrictLibrarySearch(), LibrarySearch::kUnrestricted);
    form_ = TForm::Create<TForm1>(Application);
  }
  static void TearDownTestSuite() {
    delete form_;
    form_ = nullptr;
  }
  void SetUp() override { DeleteFileW(Placed().c_str()); }
  void TearDown() override {
    while (HMODULE left = GetModuleHandleW(kLibraryName)) FreeLibrary(left);
    DeleteFileW(Placed().c_str());
  }

  // Puts `fixture` where the program's search finds it first.
  static void Place(const std::wstring& fixture) {
    ASSERT_TRUE(CopyFileW(Built(fixture).c_str(), Placed().c_str(), FALSE))
        << "copy of " << Show({Built(fixture)}) << " failed: " << GetLastError();
  }

  static void Press() { form_->Button1Click(form_->Button1); }

  // A recursing library pressed after what a case left behind: its overflow
  // is still reported, twice, and the library released.
  static void ExpectTheNextOverflowCaught();

  static TForm1* form_;
};
TForm1* ButtonAction::form_ = nullptr;

struct Situation {
  const char* name;
  const wchar_t* fixture;  // null: no library file at all
  std::vector<std::wstring> lines;
};

const std::vector<Situation>& Situations() {
  static const std::vector<Situation> rows = {
      {"shipped library: integer division by zero", kLibraryName, {kDivByZero, kDivByZero}},
      {"returns 42", L"fixtures\\returns_42.dll", {L"42", L"", L""}},
      {"returns -7", L"fixtures\\returns_minus_7.dll", {L"-7", L"", L""}},
      {"returns the lowest int", L"fixtures\\returns_int_min.dll", {L"-2147483648", L"", L""}},
      {"no export TestFunc", L"fixtures\\no_export.dll", {L"", L""}},
      {"no library file", nullptr, {}},
      {"library built for the other processor", L"fixtures\\other_processor.dll", {}},
  };
  return rows;
}

TEST_F(ButtonAction, EachSituationLeavesItsLinesAndReleasesTheLibrary) {
  for (const Situation& row : Situations()) {
    SCOPED_TRACE(row.name);
    DeleteFileW(Placed().c_str());
    if (row.fixture) Place(row.fixture);
    form_->Memo1->Lines->SetText(L"left over\r\n");

    Press();

    EXPECT_EQ(Show(Lines(form_->Memo1)), Show(row.lines));
    EXPECT_FALSE(Loaded()) << "the library is still loaded after the press";
  }
}

TEST_F(ButtonAction, ShippedLibraryGivesTheMessageTwiceAndPressesDoNotAccumulate) {
  Place(kLibraryName);
  const long before = Exception::LiveCount();
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    Press();
    EXPECT_EQ(std::wstring(form_->Memo1->Lines->Text().c_str()),
              kDivByZero + L"\r\n" + kDivByZero + L"\r\n");
    EXPECT_EQ(form_->Memo1->Lines->Count(), 2);
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(Exception::LiveCount(), before) << "the exception object outlived the press";
  }
}

// Every change of a memo's text, as it happens, with whether the library
// was loaded at that moment.
class TextChanges {
 public:
  explicit TextChanges(HWND memo) : memo_(memo), last_(TextOf(memo)) {
    SetWindowSubclass(memo_, &Proc, kId, reinterpret_cast<DWORD_PTR>(this));
  }
  ~TextChanges() { RemoveWindowSubclass(memo_, &Proc, kId); }
  TextChanges(const TextChanges&) = delete;
  TextChanges& operator=(const TextChanges&) = delete;

  const std::vector<std::string>& Seen() const { return seen_; }

  static std::string Describe(const std::wstring& text, bool loaded) {
    std::wstring escaped;
    for (wchar_t c : text)
      escaped += c == L'\r' ? L"\\r" : c == L'\n' ? L"\\n" : std::wstring(1, c);
    return Show({escaped}) + (loaded ? " while loaded" : " while not loaded");
  }

 private:
  static constexpr UINT_PTR kId = 1;

  static std::wstring TextOf(HWND w) {
    std::wstring text(GetWindowTextLengthW(w) + 1, L'\0');
    text.resize(GetWindowTextW(w, &text[0], static_cast<int>(text.size())));
    return text;
  }

  static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wp, LPARAM lp, UINT_PTR,
                               DWORD_PTR data) {
    auto* self = reinterpret_cast<TextChanges*>(data);
    ++self->depth_;
    LRESULT result = DefSubclassProc(w, message, wp, lp);
    // Only once the outermost message is done: reading the text sends
    // WM_GETTEXT, which comes back through here one level down.
    if (self->depth_ == 1) {
      std::wstring now = TextOf(w);
      if (now != self->last_) {
        self->seen_.push_back(Describe(now, Loaded()));
        self->last_ = now;
      }
    }
    --self->depth_;
    return result;
  }

  HWND memo_;
  std::wstring last_;
  int depth_ = 0;
  std::vector<std::string> seen_;
};

// The two lines read the same either way; what tells them apart is when
// they were written: the first while the library is loaded, the second
// after it was released.
TEST_F(ButtonAction, FirstLineIsWrittenWhileTheLibraryIsLoadedAndTheSecondAfterItsRelease) {
  Place(kLibraryName);
  form_->Memo1->Lines->SetText(L"left over\r\n");
  std::vector<std::string> seen;
  {
    TextChanges changes(form_->Memo1->Handle());
    Press();
    seen = changes.Seen();
  }
  const std::wstring line = kDivByZero + L"\r\n";
  EXPECT_EQ(seen, std::vector<std::string>({
                      TextChanges::Describe(L"", false),
                      TextChanges::Describe(line, true),
                      TextChanges::Describe(line + line, false),
                  }));
}

// The handler's message is a private copy when it reaches the memo: no
// other string shares its buffer, neither the exception object's (which is
// gone by then) nor the run-time's text read at start-up, which reference
// counting alone would have let it share.
TEST_F(ButtonAction, TheMessageReachingTheMemoIsTheHandlersOwnCopy) {
  // The wrap must be in place for what follows to mean anything.
  const long calls = wrapped_calls;
  form_->Memo1->Lines->Add(L"seen by the wrap");
  ASSERT_EQ(wrapped_calls, calls + 1)
      << "the link-time wrap of " WRAPPED_NAME(WRAPPED_ADD) " did not see TStrings::Add";

  Place(kLibraryName);
  const long before = Exception::LiveCount();
  first_add = FirstAdd{};
  first_add.watching = true;
  Press();
  first_add.watching = false;

  ASSERT_TRUE(first_add.seen) << "the press added no line";
  EXPECT_EQ(first_add.text, kDivByZero);
  EXPECT_EQ(first_add.ref_count, 1) << "the message's buffer is shared by that many strings";
  EXPECT_FALSE(first_add.shares_runtime_text) << "the message is the run-time's own text";
  EXPECT_EQ(first_add.live_exceptions, before) << "the exception object outlived the handler";
  EXPECT_EQ(std::wstring(StartupText(RUNTIME_MSG_DIV_BY_ZERO).c_str()), kDivByZero)
      << "the run-time's text changed";
}

TEST_F(ButtonAction, AccessViolationInTheLibraryIsReportedTwiceWithTheModuleName) {
  Place(L"fixtures\\access_violation.dll");
  Press();
  std::vector<std::wstring> lines = Lines(form_->Memo1);
  ASSERT_EQ(lines.size(), 2u) << Show(lines);
  EXPECT_TRUE(IsWriteViolationInLibrary(lines[0])) << Show(lines);
  // Written after the library was unmapped: the text is the host's own.
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_FALSE(Loaded());
}

// A library that recurses until its stack runs out, in small frames and in
// frames of a page: the overflow is reported like any other fault, press
// after press, with the press clicked on the real button.
TEST_F(ButtonAction, RecursingLibraryGivesStackOverflowTwicePressAfterPress) {
  const std::wstring kStackOverflow = L"スタックオーバーフロー";
  for (const wchar_t* fixture :
       {L"fixtures\\recurses_small.dll", L"fixtures\\recurses_large.dll"}) {
    SCOPED_TRACE(common::Utf8(fixture));
    Place(fixture);
    for (int press = 1; press <= 3; ++press) {
      SCOPED_TRACE("press " + std::to_string(press));
      form_->Memo1->Lines->SetText(L"Memo1\r\n");
      SendMessageW(form_->Button1->Handle(), BM_CLICK, 0, 0);
      EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kStackOverflow, kStackOverflow}));
      EXPECT_FALSE(Loaded());
    }
  }
}

// The failure the empty memo stands for: the loader refuses an image of the
// other processor as such, not because it cannot find the file.
TEST_F(ButtonAction, LibraryOfTheOtherProcessorIsRefusedByTheLoader) {
  Place(L"fixtures\\other_processor.dll");
  SetLastError(0);
  HMODULE module = LoadLibraryW(kLibraryName);
  const DWORD error = GetLastError();
  if (module != nullptr) FreeLibrary(module);
  EXPECT_EQ(module, nullptr) << "loaded a library of the other processor";
  EXPECT_EQ(error, DWORD{ERROR_BAD_EXE_FORMAT}) << "load error " << error;
}

TEST_F(ButtonAction, FileThatIsNotALibraryEndsThePressSilently) {
  HANDLE file = CreateFileW(Placed().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const char text[] = "this is not a library\r\n";
  DWORD written = 0;
  WriteFile(file, text, sizeof text - 1, &written, nullptr);
  CloseHandle(file);
  form_->Memo1->Lines->SetText(L"Memo1\r\n");

  Press();

  EXPECT_EQ(form_->Memo1->Lines->Count(), 0) << Show(Lines(form_->Memo1));
  EXPECT_FALSE(Loaded());
}

TEST_F(ButtonAction, ObjectThatIsNotAnExceptionLeavesTheHandlerAndTheLibraryLoaded) {
  Place(L"fixtures\\throws_object.dll");
  form_->Memo1->Lines->SetText(L"Memo1\r\n");
  bool escaped = false;
  try {
    Press();
  } catch (const NotAnException& e) {
    escaped = e.tag == 7;
  }
  EXPECT_TRUE(escaped) << "the object did not leave the click handler unchanged";
  EXPECT_EQ(form_->Memo1->Lines->Count(), 0) << Show(Lines(form_->Memo1));
  EXPECT_TRUE(Loaded()) << "the library was released on the uncaught path";
}

// Pixels of `text` drawn in `font`, black on white.
std::vector<COLORREF> Render(HFONT font, const std::wstring& text) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 40);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, font);
  RECT all{0, 0, 200, 40};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, 2, 2, text.c_str(), static_cast<int>(text.size()));
  std::vector<COLORREF> pixels;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) pixels.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

// The message must be readable in the memo's own font, not a row of boxes:
// drawn, it differs from the same number of characters that no font has.
TEST_F(ButtonAction, MessageIsDrawnInTheMemoFontAsGlyphsNotBoxes) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(form_->Memo1->Handle(), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  const std::vector<COLORREF> message = Render(font, kDivByZero);
  const std::vector<COLORREF> missing = Render(font, std::wstring(kDivByZero.size(), L'\xFFFF'));
  const std::vector<COLORREF> blank = Render(font, L"");
  EXPECT_NE(message, blank) << "nothing was drawn";
  EXPECT_NE(message, missing) << "the message is drawn as missing-glyph boxes";
}

std::string Hex(UINT mode) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", mode);
  return text;
}

const UINT kQuiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// The press loads the library with the loader's error boxes off for its
// thread, on top of whatever mode the thread had, and puts that mode back
// before it calls TestFunc. The process's own mode is not touched.
TEST_F(ButtonAction, LoadRunsWithoutTheLoadersErrorBoxesAndThePreviousModeIsBack) {
  Place(L"fixtures\\error_mode.dll");
  const UINT process = GetErrorMode();
  for (UINT before : {0u, UINT{SEM_NOGPFAULTERRORBOX}, UINT{SEM_FAILCRITICALERRORS}}) {
    SCOPED_TRACE("thread mode before the press " + Hex(before));
    ASSERT_TRUE(SetThreadErrorMode(before, nullptr));
    error_modes_seen.clear();

    Press();

    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({L"0", L"", L""}));
    ASSERT_EQ(error_modes_seen.size(), 2u) << "the fixture's attach and call";
    EXPECT_EQ(Hex(error_modes_seen[0].thread), Hex(before | kQuiet)) << "while attaching";
    EXPECT_EQ(Hex(error_modes_seen[1].thread), Hex(before)) << "while TestFunc runs";
    EXPECT_EQ(Hex(GetThreadErrorMode()), Hex(before)) << "after the press";
    for (const ErrorModes& seen : error_modes_seen) EXPECT_EQ(Hex(seen.process), Hex(process));
    EXPECT_EQ(Hex(GetErrorMode()), Hex(process));
  }
  SetThreadErrorMode(0, nullptr);
}

// Where the system has no per-thread mode, the process's is set for the
// load and put back the same way.
TEST_F(ButtonAction, ProcessWideModeStandsInForTheThreadsAndIsPutBack) {
  Place(L"fixtures\\error_mode.dll");
  const UINT original = GetErrorMode();
  for (UINT before : {0u, UINT{SEM_NOGPFAULTERRORBOX}}) {
    SCOPED_TRACE("process mode before the load " + Hex(before));
    SetErrorMode(before);
    error_modes_seen.clear();

    HMODULE module = LoadLibraryQuietly(kLibraryName, ErrorModeScope::kProcess);
    const UINT after = GetErrorMode();
    if (module != nullptr) FreeLibrary(module);

    ASSERT_NE(module, nullptr);
    ASSERT_EQ(error_modes_seen.size(), 1u) << "the fixture's attach";
    EXPECT_EQ(Hex(error_modes_seen[0].process), Hex(before | kQuiet)) << "while attaching";
    EXPECT_EQ(Hex(after), Hex(before)) << "after the load";
  }
  SetErrorMode(original);
}

// A library that lies only in the working directory and in a folder on PATH
// is not loaded: the search the program sets at start-up has neither.
// library_search_test shows, step by step, that the system's own order
// would load it from both.
TEST_F(ButtonAction, LibraryOnlyInTheWorkingDirectoryOrOnPathIsNotLoaded) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring work = std::wstring(temp) + L"ostrevan-cwd-test";
  CreateDirectoryW(work.c_str(), nullptr);
  const std::wstring planted = work + L"\\" + kLibraryName;
  ASSERT_TRUE(CopyFileW(Built(kLibraryName).c_str(), planted.c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(work.c_str()));
  std::wstring path(32768, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (work + L";" + path).c_str()));

  Press();
  EXPECT_EQ(form_->Memo1->Lines->Count(), 0) << Show(Lines(form_->Memo1));
  EXPECT_FALSE(Loaded());

  SetEnvironmentVariableW(L"PATH", path.c_str());
  SetCurrentDirectoryW(previous);
  DeleteFileW(planted.c_str());
  RemoveDirectoryW(work.c_str());
}

// The press as a user makes it: a click on the real Button1 window.
void Click(TForm1* form) { SendMessageW(form->Button1->Handle(), BM_CLICK, 0, 0); }

void ButtonAction::ExpectTheNextOverflowCaught() {
  Place(L"fixtures\\recurses_small.dll");
  Click(form_);
  EXPECT_EQ(Show(Lines(form_->Memo1)),
            Show({L"スタックオーバーフロー", L"スタックオーバーフロー"}));
  EXPECT_FALSE(Loaded());
  DeleteFileW(Placed().c_str());
}

long double x87_zero = 0;
double sse_zero = 0;

// The host's own floating-point work after a press: one division by zero in
// each unit, inside a region so that a trap is reported, not fatal.
__attribute__((target("sse2"))) int __cdecl HostDividesByZero() {
  const volatile long double x87 = 1 / x87_zero;
  const __m128d sse = _mm_div_sd(_mm_set_sd(1), _mm_set_sd(sse_zero));
  return (x87 == HUGE_VALL) + 2 * (_mm_cvtsd_f64(sse) == HUGE_VAL);
}

// A library that unmasks every floating-point exception and returns: the
// press shows its result, the host's own arithmetic goes on in its own
// modes (inf, no trap), and the next press is as usual.
TEST_F(ButtonAction, LibraryThatUnmasksFloatingPointExceptionsLeavesTheHostsModesAlone) {
  // The host's own modes for the press: every exception masked, so that a
  // division by zero gives inf (after a caught fault the i386 host runs
  // with 0x1332, where the x87 one traps).
  const unsigned short x87_saved = common::X87ControlWordAsStored();
  const unsigned mxcsr_saved = common::Mxcsr();
  common::SetX87ControlWord(0x027F);
  common::SetMxcsr(0x1F80);
  const unsigned short x87_before = common::X87ControlWord();
  const unsigned mxcsr_before = common::Mxcsr();
  Place(L"fixtures\\unmasks_fp.dll");
  Click(form_);
  EXPECT_EQ(Show(Lines(form_->Memo1)), Show({L"3", L"", L""}));
  const unsigned short x87_after = common::X87ControlWord();
  const unsigned mxcsr_after = common::Mxcsr();
  int divided = 0;
  std::string trapped;
  try {
    divided = CallInRegion<Exception>(HostDividesByZero);
  } catch (const Exception& e) {
    trapped = common::Utf8(e.Message().c_str());
  }
  common::SetX87ControlWord(x87_saved);
  common::SetMxcsr(mxcsr_saved);
  EXPECT_EQ(x87_after, x87_before) << std::hex << "x87 control word 0x" << x87_after;
  // The flags may be up: the press's own work after the call (drawing the
  // lines, for one) raises some of them.
  EXPECT_EQ(mxcsr_after & ~0x3Fu, mxcsr_before) << std::hex << "MXCSR 0x" << mxcsr_after;
  EXPECT_EQ(trapped, "") << "the host's division trapped";
  EXPECT_EQ(divided, 3) << "1 / 0 gave inf in: 1 x87, 2 SSE, 3 both";
  EXPECT_FALSE(Loaded());

  DeleteFileW(Placed().c_str());
  Place(kLibraryName);
  Click(form_);
  EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
}

// The x87 register tags: 0xFFFF when every register is empty. FNSTENV
// masks every exception once it has stored, so the same environment goes
// straight back.
unsigned short X87Tags() {
  struct {
    unsigned short control, pad0, status, pad1, tags, pad2;
    unsigned rest[4];
  } environment;
  __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(environment));
  return environment.tags;
}

long double x87_one = 1, x87_three = 3;

// The host's own long double arithmetic: 1 when 1/3 comes out right, inside
// a region so that a trap is reported, not fatal.
int __cdecl HostDividesOneByThree() {
  const volatile long double third = x87_one / x87_three;
  return third > 0.3333L && third < 0.3334L;
}

// Every press gives a library the same floating-point state, the first
// included: on i386 the run-time's default control word 0x1332 (in force
// from start-up, and loaded again after a caught fault), on x86_64 the
// program's own; and no exception flag of the host's pending, in either
// unit. So a press after a faulting press shows what the first one did.
TEST_F(ButtonAction, EveryPressStartsTheLibraryInTheSameFloatingPointState) {
  const unsigned short host_x87 = common::X87ControlWord();
  const std::vector<std::wstring> first = [&] {
    Place(L"fixtures\\fp_start_state.dll");
    Click(form_);
    return Lines(form_->Memo1);
  }();
  DeleteFileW(Placed().c_str());
  Place(kLibraryName);
  Click(form_);
  ASSERT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
  DeleteFileW(Placed().c_str());
  Place(L"fixtures\\fp_start_state.dll");
  Click(form_);
  const std::vector<std::wstring> after_fault = Lines(form_->Memo1);
  EXPECT_EQ(Show(after_fault), Show(first));
#if defined(__x86_64__)
  const int expected = host_x87;
#else
  (void)host_x87;
  const int expected = 0x1332;
#endif
  // The control word's defined fields, no x87 flag (bits 16-21), no SSE flag
  // (bits 24-29).
  EXPECT_EQ(Show(first), Show({std::to_wstring(expected), L"", L""}));
}

// Libraries that return their result but leave the processor otherwise
// than the calling convention wants it: the press shows the result, and the
// host goes on with a clear direction flag, an empty x87 stack and its own
// arithmetic right.
TEST_F(ButtonAction, LibraryThatLeavesTheProcessorOtherwiseGetsItsResultShownAndTheHostGoesOn) {
  const struct {
    const char* name;
    const wchar_t* fixture;
    const wchar_t* result;
  } rows[] = {
      {"direction flag set", L"fixtures\\sets_direction_flag.dll", L"22"},
      {"eight x87 registers full", L"fixtures\\fills_x87_stack.dll", L"5"},
      {"MMX state without EMMS", L"fixtures\\leaves_mmx_state.dll", L"9"},
      {"frame pointer garbage", L"fixtures\\garbage_frame_pointer.dll", L"6"},
      {"ret $8", L"fixtures\\pops_eight_bytes.dll", L"8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(Placed().c_str());
    Place(row.fixture);
    Click(form_);
    const unsigned short tags = X87Tags();
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({row.result, L"", L""}));
    EXPECT_EQ(tags, 0xFFFF) << std::hex << "x87 tags 0x" << tags;
    int right = 0;
    std::string trapped;
    try {
      right = CallInRegion<Exception>(HostDividesOneByThree);
    } catch (const Exception& e) {
      trapped = common::Utf8(e.Message().c_str());
    }
    EXPECT_EQ(trapped, "") << "the host's 1/3 trapped";
    EXPECT_EQ(right, 1) << "the host's 1/3 came out wrong";
    EXPECT_FALSE(Loaded());
  }
  DeleteFileW(Placed().c_str());
  Place(kLibraryName);
  Click(form_);
  EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
}

// Foreign code that raises the GCC run-time's C++ code with parameters of
// its own gets what any foreign exception gets.
TEST_F(ButtonAction, GccThrowCodeWithJunkParametersIsReportedAsAnExternalException) {
  Place(L"fixtures\\gcc_code_junk.dll");
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    Click(form_);
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({L"外部例外 20474343", L"外部例外 20474343"}));
    EXPECT_FALSE(Loaded());
  }
}

// A library that changes the process's library search for good, or keeps a
// library of the same name from another folder loaded: the next press still
// runs the library beside the program, with its helper library from beside
// it too, and so does each way of loading it (explicit search flags, and
// the older systems' altered search path). "elsewhere" holds a library and
// a helper of the same names that return -7: a load by the bare name would
// take one of them, or find nothing.
TEST_F(ButtonAction, NextPressRunsTheLibraryBesideTheProgramWhateverTheLastOneDidToTheSearch) {
  const std::wstring elsewhere = ProgramFolder() + L"\\elsewhere";
  const std::wstring helper = ProgramFolder() + L"\\search_helper.dll";
  const std::vector<std::wstring> decoys = {elsewhere + L"\\" + kLibraryName,
                                            elsewhere + L"\\search_helper.dll"};
  CreateDirectoryW(elsewhere.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(Built(L"fixtures\\returns_minus_7.dll").c_str(), decoys[0].c_str(), FALSE));
  ASSERT_TRUE(
      CopyFileW(Built(L"fixtures\\search_helper_decoy.dll").c_str(), decoys[1].c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(Built(L"fixtures\\search_helper.dll").c_str(), helper.c_str(), FALSE));
  const struct {
    const wchar_t* fixture;
    const wchar_t* result;
  } damages[] = {
      {L"fixtures\\search_system32_only.dll", L"1"},
      {L"fixtures\\search_user_dirs_only.dll", L"2"},
      {L"fixtures\\keeps_elsewhere_loaded.dll", L"3"},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(common::Utf8(damage.fixture));
    DeleteFileW(Placed().c_str());
    Place(damage.fixture);
    Click(form_);
    ASSERT_EQ(Show(Lines(form_->Memo1)), Show({damage.result, L"", L""})) << "the damage failed";

    DeleteFileW(Placed().c_str());
    Place(L"fixtures\\uses_helper.dll");
    Click(form_);
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({L"42", L"", L""}));
    EXPECT_EQ(GetModuleHandleW(Placed().c_str()), nullptr) << "not released";
    for (ExactLoad how : {ExactLoad::kSearchFlags, ExactLoad::kAlteredSearchPath}) {
      SCOPED_TRACE(how == ExactLoad::kSearchFlags ? "search flags" : "altered search path");
      HMODULE module = LoadLibraryAt(Placed(), how);
      ASSERT_NE(module, nullptr) << GetLastError();
      auto test = reinterpret_cast<ForeignFunction>(
          reinterpret_cast<void*>(GetProcAddress(module, "TestFunc")));
      EXPECT_EQ(test ? test() : 0, 42);
      FreeLibrary(module);
    }

    // Back to the program's own search, and nothing left loaded.
    while (HMODULE left = GetModuleHandleW(kLibraryName)) FreeLibrary(left);
    while (HMODULE left = GetModuleHandleW(L"search_helper.dll")) FreeLibrary(left);
    ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  }
  for (const std::wstring& file : decoys) DeleteFileW(file.c_str());
  DeleteFileW(helper.c_str());
  RemoveDirectoryW(elsewhere.c_str());
}

// The check behind the load: the module is the one at that path, letter
// case aside, and no other module of the same name is taken for it.
TEST_F(ButtonAction, ModuleIsAtItsOwnPathOnly) {
  Place(L"fixtures\\returns_42.dll");
  HMODULE module = LoadLibraryW(Placed().c_str());
  ASSERT_NE(module, nullptr);
  std::wstring upper = Placed();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_TRUE(IsModuleAt(module, Placed()));
  EXPECT_TRUE(IsModuleAt(module, upper));
  EXPECT_FALSE(IsModuleAt(module, ProgramFolder() + L"\\elsewhere\\" + kLibraryName));
  EXPECT_FALSE(IsModuleAt(module, Placed() + L"x"));
  EXPECT_FALSE(IsModuleAt(module, Placed().substr(0, Placed().size() - 1)));
  FreeLibrary(module);
}

// The press's hold on the file across its load: while held, nothing can
// write, rename or delete it, and the loader still maps it, so a fresh load
// maps the bytes whose size and hash were noted (FNV-1a over every byte,
// worked out here from the file as read). Let go, the file can be replaced.
TEST_F(ButtonAction, HeldFileCannotChangeWhileTheLoaderMapsIt) {
  Place(L"fixtures\\returns_42.dll");
  const std::wstring renamed = ProgramFolder() + L"\\held-away.dll";
  unsigned long long size = 0, hash = 14695981039346656037ULL;
  {
    HANDLE file = CreateFileW(Placed().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    unsigned char byte = 0;
    DWORD read = 0;
    while (ReadFile(file, &byte, 1, &read, nullptr) && read == 1) {
      hash = (hash ^ byte) * 1099511628211ULL;
      ++size;
    }
    CloseHandle(file);
  }
  ASSERT_GT(size, 0u);
  HeldFile held(Placed());
  ASSERT_TRUE(held.Held()) << GetLastError();
  EXPECT_EQ(held.Contents().size, size);
  EXPECT_EQ(held.Contents().hash, hash);
  const struct {
    const char* what;
    bool done;
  } changes[] = {
      {"rename", MoveFileW(Placed().c_str(), renamed.c_str()) != FALSE},
      {"delete", DeleteFileW(Placed().c_str()) != FALSE},
      {"open for writing",
       [] {
         HANDLE file = CreateFileW(Placed().c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         if (file == INVALID_HANDLE_VALUE) return false;
         CloseHandle(file);
         return true;
       }()},
  };
  for (const auto& change : changes) EXPECT_FALSE(change.done) << change.what << " while held";
  HMODULE module = LoadLibraryAt(Placed());
  EXPECT_NE(module, nullptr) << "the loader could not map the held file: " << GetLastError();
  if (module != nullptr) FreeLibrary(module);
  held.Release();
  EXPECT_TRUE(MoveFileW(Placed().c_str(), renamed.c_str())) << GetLastError();
  DeleteFileW(renamed.c_str());
}

// A hard link beside the program to a library file loaded from another
// folder: a loader that matches modules by file hands back the module of
// the other path. The full-path load takes it for what it is, not the one
// beside the program: it lets it go again and fails, with the loader's
// code for a module that is not there.
TEST_F(ButtonAction, FullPathLoadRefusesTheModuleOfAnotherPathToTheSameFile) {
  const std::wstring elsewhere = ProgramFolder() + L"\\elsewhere";
  CreateDirectoryW(elsewhere.c_str(), nullptr);
  const std::wstring original = elsewhere + L"\\" + kLibraryName;
  ASSERT_TRUE(CopyFileW(Built(L"fixtures\\returns_42.dll").c_str(), original.c_str(), FALSE));
  ASSERT_TRUE(CreateHardLinkW(Placed().c_str(), original.c_str(), nullptr)) << GetLastError();
  HMODULE other = LoadLibraryW(original.c_str());
  ASSERT_NE(other, nullptr);
  HMODULE handed = LoadLibraryW(Placed().c_str());
  const bool by_file = handed == other;
  if (handed != nullptr) FreeLibrary(handed);
  for (ExactLoad how : {ExactLoad::kSearchFlags, ExactLoad::kAlteredSearchPath}) {
    SCOPED_TRACE(how == ExactLoad::kSearchFlags ? "search flags" : "altered search path");
    SetLastError(0);
    HMODULE module = LoadLibraryAt(Placed(), how);
    const DWORD error = GetLastError();
    if (by_file) {
      EXPECT_EQ(module, nullptr) << "the module of the other path was taken";
      EXPECT_EQ(error, DWORD{ERROR_MOD_NOT_FOUND});
    } else {
      EXPECT_NE(module, nullptr);
      EXPECT_TRUE(module == nullptr || IsModuleAt(module, Placed()));
    }
    if (module != nullptr) FreeLibrary(module);
  }
  // The refusal let its reference go: one release unloads the module.
  FreeLibrary(other);
  EXPECT_EQ(GetModuleHandleW(original.c_str()), nullptr) << "a reference was left behind";
  EXPECT_TRUE(by_file) << "this loader matches modules by path alone: the refusal was not reached";
  DeleteFileW(Placed().c_str());
  DeleteFileW(original.c_str());
  RemoveDirectoryW(elsewhere.c_str());
}

// The two ways of the full-path load differ in where a library's imports
// come from: with the search flags only its own folder and the system
// folder, with the altered search path the process's search after them,
// which a library can widen for good (AddDllDirectory). A library whose
// helper import lies only in such a folder tells them apart, and the press
// must load the first way.
TEST_F(ButtonAction,
       ImportFoundOnlyInAnAddedFolderIsTakenByTheAlteredSearchPathAloneNotByThePress) {
  const std::wstring elsewhere = ProgramFolder() + L"\\elsewhere";
  CreateDirectoryW(elsewhere.c_str(), nullptr);
  const std::wstring decoy = elsewhere + L"\\search_helper.dll";
  ASSERT_TRUE(CopyFileW(Built(L"fixtures\\search_helper_decoy.dll").c_str(), decoy.c_str(), FALSE));
  DLL_DIRECTORY_COOKIE added = AddDllDirectory(elsewhere.c_str());
  ASSERT_NE(added, nullptr) << GetLastError();
  Place(L"fixtures\\uses_helper.dll");

  HMODULE flags = LoadLibraryAt(Placed(), ExactLoad::kSearchFlags);
  const DWORD flags_error = GetLastError();
  HMODULE altered = LoadLibraryAt(Placed(), ExactLoad::kAlteredSearchPath);
  auto test = altered ? reinterpret_cast<ForeignFunction>(
                            reinterpret_cast<void*>(GetProcAddress(altered, "TestFunc")))
                      : nullptr;
  const int altered_result = test ? test() : 0;
  if (altered != nullptr) FreeLibrary(altered);
  if (flags != nullptr) FreeLibrary(flags);
  while (HMODULE left = GetModuleHandleW(L"search_helper.dll")) FreeLibrary(left);
  EXPECT_EQ(flags, nullptr) << "the search flags took an import from the added folder";
  EXPECT_EQ(flags_error, DWORD{ERROR_MOD_NOT_FOUND});
  EXPECT_EQ(altered_result, -7) << "the altered search path did not reach the added folder";

  form_->Memo1->Lines->SetText(L"Memo1\r\n");
  Click(form_);
  EXPECT_EQ(Show(Lines(form_->Memo1)), Show({})) << "the press took the helper from there";
  EXPECT_EQ(GetModuleHandleW(L"search_helper.dll"), nullptr);

  RemoveDllDirectory(added);
  DeleteFileW(decoy.c_str());
  RemoveDirectoryW(elsewhere.c_str());
  // 64-bit Wine keeps the image of a library whose import was missing
  // mapped after the failed load; such a file can only be moved away.
  if (!DeleteFileW(Placed().c_str())) {
    const std::wstring away = ProgramFolder() + L"\\held-uses_helper.dll";
    EXPECT_TRUE(MoveFileExW(Placed().c_str(), away.c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
  }
}

// The memo's whole text as its window holds it.
std::wstring WindowTextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, &text[0], static_cast<int>(text.size()))));
  return text;
}

// A library that frees the framework's fiber-local slot: the system runs
// the slot's callback on this thread, which goes on. The windows stay the
// controls', later presses reach the handler, and the form still closes as
// the framework closes it (hidden, not destroyed). Pressed on the windows
// that were there before, so that none made again can stand in for them.
TEST_F(ButtonAction, LibraryThatFreesTheFrameworksFiberSlotLeavesTheWindowsWorking) {
  const HWND form = form_->Handle(), button = form_->Button1->Handle(),
             memo = form_->Memo1->Handle();
  ASSERT_NE(FlsGetValue(1), nullptr) << "slot 1 holds nothing here: the fixture would miss";
  const std::wstring twice = kDivByZero + L"\r\n" + kDivByZero + L"\r\n";
  for (const wchar_t* fixture : {L"fixtures\\frees_fls_slot.dll", kLibraryName}) {
    SCOPED_TRACE(common::Utf8(fixture));
    DeleteFileW(Placed().c_str());
    Place(fixture);
    SetWindowTextW(memo, L"Memo1\r\n");
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_EQ(common::Utf8(WindowTextOf(memo)), common::Utf8(twice));
    EXPECT_EQ(TWinControl::FromHandle(memo), form_->Memo1);
    EXPECT_EQ(TWinControl::FromHandle(button), form_->Button1);
    EXPECT_FALSE(Loaded());
  }
  SendMessageW(form, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(form)) << "the close went past the framework, which hides the form";
  EXPECT_EQ(TWinControl::FromHandle(form), form_);
}

// A library that subclasses the memo or the form and leaves its procedure
// there when it is released: through either character set's call, through a
// thunk in memory of its own that jumps into the library, or with the
// procedure of a helper library it frees. The press puts the noted
// procedures back before it writes a line, so the lines written, and every
// message after the release, reach no code that is gone; and the Japanese
// text reaches the memo through no ANSI procedure.
TEST_F(ButtonAction, SubclassLeftByALibraryIsTakenOffBeforeTheFirstLine) {
  const std::wstring helper = ProgramFolder() + L"\\subclass_helper.dll";
  ASSERT_TRUE(CopyFileW(Built(L"fixtures\\subclass_helper.dll").c_str(), helper.c_str(), FALSE));
  const struct {
    const wchar_t* fixture;
    std::vector<std::wstring> lines;
  } rows[] = {
      {L"fixtures\\subclasses_memo.dll", {L"1", L"", L""}},
      {L"fixtures\\subclasses_form.dll", {L"1", L"", L""}},
      {L"fixtures\\subclasses_memo_ansi.dll", {L"1", L"", L""}},
      {L"fixtures\\subclasses_memo_ansi_divides.dll", {kDivByZero, kDivByZero}},
      {L"fixtures\\subclasses_memo_by_thunk.dll", {L"1", L"", L""}},
      {L"fixtures\\subclasses_form_by_thunk.dll", {L"1", L"", L""}},
      {L"fixtures\\subclasses_memo_by_helper.dll", {L"1", L"", L""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(common::Utf8(row.fixture));
    const HWND form = form_->Handle(), memo = form_->Memo1->Handle();
    const LONG_PTR form_proc = GetWindowLongPtrW(form, GWLP_WNDPROC);
    const LONG_PTR memo_proc = GetWindowLongPtrW(memo, GWLP_WNDPROC);
    DeleteFileW(Placed().c_str());
    Place(row.fixture);
    Click(form_);
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show(row.lines));
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(GetModuleHandleW(L"subclass_helper.dll"), nullptr) << "the helper stayed loaded";
    EXPECT_EQ(GetWindowLongPtrW(form, GWLP_WNDPROC), form_proc);
    EXPECT_EQ(GetWindowLongPtrW(memo, GWLP_WNDPROC), memo_proc);
    EXPECT_TRUE(IsWindowUnicode(memo));
    // Messages after the release: a resize, a repaint, the next press.
    SetWindowPos(form, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RedrawWindow(form, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    DeleteFileW(Placed().c_str());
    Place(kLibraryName);
    Click(form_);
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
  }
  DeleteFileW(helper.c_str());
}

// A subclass of the program's own, made before the press (a comctl32
// subclass here), is no library's: the press leaves it in place.
TEST_F(ButtonAction, SubclassMadeBeforeThePressStays) {
  const HWND memo = form_->Memo1->Handle();
  const LONG_PTR framework = GetWindowLongPtrW(memo, GWLP_WNDPROC);
  Place(L"fixtures\\subclasses_memo.dll");
  {
    TextChanges changes(memo);
    const LONG_PTR subclassed = GetWindowLongPtrW(memo, GWLP_WNDPROC);
    ASSERT_NE(subclassed, framework) << "the subclass changed no procedure";
    Click(form_);
    EXPECT_EQ(GetWindowLongPtrW(memo, GWLP_WNDPROC), subclassed);
    EXPECT_FALSE(changes.Seen().empty()) << "the memo's changes no longer pass the subclass";
  }
  EXPECT_EQ(GetWindowLongPtrW(memo, GWLP_WNDPROC), framework);
}

// A library that leaves its stack without a guard page, pressed twice: one
// that catches its own overflow, one that takes PAGE_GUARD off its stack.
// Each press shows its result, and a recursing library pressed after them
// is still reported as a stack overflow.
TEST_F(ButtonAction, LibraryThatTakesTheGuardPageLeavesTheNextOverflowCaught) {
  const struct {
    const wchar_t* fixture;
    const wchar_t* result;
  } rows[] = {
      {L"fixtures\\recursion_caught.dll", L"1"},
      {L"fixtures\\unguards_stack.dll", L"0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(common::Utf8(row.fixture));
    Place(row.fixture);
    for (int press = 1; press <= 2; ++press) {
      SCOPED_TRACE("press " + std::to_string(press));
      Click(form_);
      EXPECT_EQ(Show(Lines(form_->Memo1)), Show({row.result, L"", L""}));
    }
    DeleteFileW(Placed().c_str());
    ExpectTheNextOverflowCaught();
  }
}

// A library whose DllMain takes PAGE_GUARD off its stack, at its load or at
// its release, outside the protected region, and whose TestFunc returns at
// once: a press of it shows its result, and a recursing library pressed
// after it is still reported as a stack overflow.
TEST_F(ButtonAction, LibraryThatTakesTheGuardPageInDllMainLeavesTheNextOverflowCaught) {
  for (const wchar_t* fixture :
       {L"fixtures\\unguards_stack_at_load.dll", L"fixtures\\unguards_stack_at_release.dll"}) {
    SCOPED_TRACE(common::Utf8(fixture));
    Place(fixture);
    Click(form_);
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({L"0", L"", L""}));
    EXPECT_FALSE(Loaded());
    DeleteFileW(Placed().c_str());
    ExpectTheNextOverflowCaught();
  }
}

// A library that writes one of its thread's stack bounds and returns, in
// TestFunc or in its DllMain at the load or the release, pressed twice: each
// press shows its result, and after it the shipped library's fault and a
// recursing library's overflow are still caught. A bound left wrong makes
// the system refuse every handler (StackLimit, StackBase), or take the
// overflow for another guard-page fault (DeallocationStack).
TEST_F(ButtonAction, LibraryThatMovesTheStackBoundsLeavesTheNextFaultsCaught) {
  for (const wchar_t* fixture :
       {L"fixtures\\raises_stack_limit.dll", L"fixtures\\lowers_stack_base.dll",
        L"fixtures\\raises_deallocation_stack.dll",
        L"fixtures\\raises_deallocation_stack_unguarded.dll",
        L"fixtures\\raises_stack_limit_at_load.dll",
        L"fixtures\\raises_deallocation_stack_at_release.dll"}) {
    SCOPED_TRACE(common::Utf8(fixture));
    Place(fixture);
    for (int press = 1; press <= 2; ++press) {
      SCOPED_TRACE("press " + std::to_string(press));
      Click(form_);
      EXPECT_EQ(Show(Lines(form_->Memo1)), Show({L"0", L"", L""}));
    }
    DeleteFileW(Placed().c_str());
    Place(kLibraryName);
    Click(form_);
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
    DeleteFileW(Placed().c_str());
    ExpectTheNextOverflowCaught();
  }
}

// A library that writes a verdict of its own into the memo and returns 7:
// only the program's lines are in the memo after the press, and the next
// press is as usual.
TEST_F(ButtonAction, LibraryThatWritesTheMemoLeavesOnlyTheProgramsLines) {
  Place(L"fixtures\\writes_memo.dll");
  Click(form_);
  EXPECT_EQ(Show(Lines(form_->Memo1)), Show({L"7", L"", L""}));
  EXPECT_EQ(common::Utf8(form_->Memo1->Text().c_str()), "7\r\n\r\n\r\n");
  DeleteFileW(Placed().c_str());
  Place(kLibraryName);
  Click(form_);
  EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
}

// Whether `index` is free in the process's bookkeeping: TlsAlloc hands
// out the lowest free index, so it comes back before any index above it.
bool TlsIndexIsFree(DWORD index) {
  std::vector<DWORD> taken;
  bool free = false;
  for (DWORD got; (got = TlsAlloc()) != TLS_OUT_OF_INDEXES;) {
    taken.push_back(got);
    if (got >= index) {
      free = got == index;
      break;
    }
  }
  for (DWORD got : taken) TlsFree(got);
  return free;
}

// A library that damages one of the program's own TLS slots (the C++
// run-time's, the region's, the stack guard's): a value that is no pointer,
// a TlsFree, or a TlsFree and the index taken again for data of its own,
// in TestFunc or in DllMain at its load or release; TestFunc then returns,
// or divides by zero, where the handler makes the object and the run-time
// throws it. Each press shows its own result, the slot
// holds its value again and its index is taken, and a press of the shipped
// library after it is as ever.
TEST_F(ButtonAction, LibraryThatDamagesTheProgramsOwnTlsSlotsLeavesThemAsTheyWere) {
  // The C++ run-time's slot is found at start-up; none found, nothing of
  // it is kept.
  ASSERT_GE(thread_slots::OwnCount(), 3) << "the region's, the stack guard's, the run-time's";
  const struct {
    const char* name;
    int how;
    const wchar_t* fixture;
    std::vector<std::wstring> lines;
  } ways[] = {
      {"garbage, returns", 0, L"fixtures\\damages_tls_slot.dll", {L"1", L"", L""}},
      {"garbage, divides", 0, L"fixtures\\damages_tls_slot_divides.dll", {kDivByZero, kDivByZero}},
      {"freed, returns", 1, L"fixtures\\damages_tls_slot.dll", {L"1", L"", L""}},
      {"freed, divides", 1, L"fixtures\\damages_tls_slot_divides.dll", {kDivByZero, kDivByZero}},
      {"taken for its own data, returns", 2, L"fixtures\\damages_tls_slot.dll", {L"1", L"", L""}},
      {"taken for its own data, divides",
       2,
       L"fixtures\\damages_tls_slot_divides.dll",
       {kDivByZero, kDivByZero}},
      {"garbage at the load, divides",
       0,
       L"fixtures\\damages_tls_slot_at_load.dll",
       {kDivByZero, kDivByZero}},
      {"garbage at the release, divides",
       0,
       L"fixtures\\damages_tls_slot_at_release.dll",
       {kDivByZero, kDivByZero}},
      {"freed at the release, divides",
       1,
       L"fixtures\\damages_tls_slot_at_release.dll",
       {kDivByZero, kDivByZero}},
  };
  for (int slot = 0; slot < thread_slots::OwnCount(); ++slot) {
    const DWORD index = thread_slots::OwnIndex(slot);
    for (const auto& way : ways) {
      SCOPED_TRACE("index " + std::to_string(index) + ", " + way.name);
      void* const before = TlsGetValue(index);
      tls_damage_index = index;
      tls_damage_how = way.how;
      DeleteFileW(Placed().c_str());
      Place(way.fixture);
      Click(form_);
      EXPECT_EQ(Show(Lines(form_->Memo1)), Show(way.lines));
      EXPECT_EQ(TlsGetValue(index), before);
      EXPECT_FALSE(TlsIndexIsFree(index)) << "the freed index was not taken back";
      DeleteFileW(Placed().c_str());
      Place(kLibraryName);
      Click(form_);
      EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
      EXPECT_FALSE(Loaded());
    }
  }
  tls_damage_index = TLS_OUT_OF_INDEXES;
}

// A library whose DllMain subclasses the memo or the form, at its load or at
// its release, with a procedure that outlives it and forges every text
// written through it. The press puts the window's own procedure back before
// its first line and again after the release, before its second: the memo
// holds the program's lines alone, no message reaches the library's
// procedure, and the next press is as usual.
TEST_F(ButtonAction, SubclassMadeInDllMainIsTakenOffBeforeEachLine) {
  const struct {
    const wchar_t* fixture;
    bool form;
  } rows[] = {
      {L"fixtures\\subclasses_memo_at_load.dll", false},
      {L"fixtures\\subclasses_form_at_load.dll", true},
      {L"fixtures\\subclasses_memo_at_release.dll", false},
      {L"fixtures\\subclasses_form_at_release.dll", true},
  };
  const std::wstring line = kDivByZero + L"\r\n";
  for (const auto& row : rows) {
    SCOPED_TRACE(common::Utf8(row.fixture));
    const HWND form = form_->Handle(), memo = form_->Memo1->Handle();
    const LONG_PTR form_proc = GetWindowLongPtrW(form, GWLP_WNDPROC);
    const LONG_PTR memo_proc = GetWindowLongPtrW(memo, GWLP_WNDPROC);
    foreign_subclass = ForeignSubclass{};
    DeleteFileW(Placed().c_str());
    Place(row.fixture);
    Click(form_);
    std::string seen;
    for (UINT message : foreign_subclass.seen) seen += " " + Hex(message);
    ASSERT_EQ(foreign_subclass.set, 1) << "the library's DllMain subclassed no window";
    EXPECT_EQ(foreign_subclass.window, row.form ? form : memo);
    EXPECT_EQ(common::Utf8(WindowTextOf(memo)), common::Utf8(line + line));
    EXPECT_EQ(seen, "") << "messages that reached the library's procedure";
    EXPECT_EQ(GetWindowLongPtrW(form, GWLP_WNDPROC), form_proc);
    EXPECT_EQ(GetWindowLongPtrW(memo, GWLP_WNDPROC), memo_proc);
    EXPECT_FALSE(Loaded());
    // Left in place, it would forge the next rows' lines too.
    SetWindowLongPtrW(form, GWLP_WNDPROC, form_proc);
    SetWindowLongPtrW(memo, GWLP_WNDPROC, memo_proc);
    DeleteFileW(Placed().c_str());
    Place(kLibraryName);
    Click(form_);
    EXPECT_EQ(Show(Lines(form_->Memo1)), Show({kDivByZero, kDivByZero}));
  }
}

}  // namespace
