// Ostrevan started under the debugging API, as a debugger starts it, with
// one library after another beside it: what its debugger output says about
// each press, read from OUTPUT_DEBUG_STRING_EVENT, next to what the memo
// shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host_paths.h"
#include "krellix_file_name.h"
#include "tests/common/debugged.h"
#include "tests/common/paths.h"
#include "tests/common/text.h"
#include "tests/common/window_text.h"

namespace {

using common::Debugged;

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

// What the system says for an error code, with the file's path where the
// text has an insert for it.
std::string SystemText(DWORD error, const std::string& path) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = text ? text : L"";
  if (text) LocalFree(text);
  for (wchar_t& c : message)
    if (c == L'\r' || c == L'\n') c = L' ';
  message.erase(message.find_last_not_of(L' ') + 1);
  std::string line = "error " + std::to_string(error) + ": " + common::Utf8(message);
  for (std::size_t at; (at = line.find("%1")) != std::string::npos;) line.replace(at, 2, path);
  return line;
}

// A folder of the tester's own for the program: a name with characters
// that no Western code page has, and one a debugger shows as they are.
const wchar_t kFolderName[] = L"ostrevan-debug-output \u30C6\u30B9\u30C8";
// The same as the program's debugger line spells it in such a code page.
const char kFolderNameInLine[] = "ostrevan-debug-output \\u{30C6}\\u{30B9}\\u{30C8}";

// The program copied into a fresh folder of that name under the temporary
// folder, and the name of the library beside it.
struct ProgramCopy {
  explicit ProgramCopy(const wchar_t* suffix) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder = std::wstring(temp) + kFolderName + suffix;
    in_line = common::Utf8(temp) + kFolderNameInLine + common::Utf8(suffix);
    CreateDirectoryW(folder.c_str(), nullptr);
    program = folder + L"\\Ostrevan.exe";
    beside = folder + L"\\" KRELLIX_FILE_NAME;
    beside_in_line = in_line + "\\" KRELLIX_FILE_NAME_NARROW;
    copied = CopyFileW(OstrevanPath().c_str(), program.c_str(), FALSE) != FALSE;
    DeleteFileW(beside.c_str());
  }
  ~ProgramCopy() {
    for (const std::wstring& file : held) DeleteFileW(file.c_str());
    DeleteFileW(beside.c_str());
    DeleteFileW(program.c_str());
    RemoveDirectoryW(folder.c_str());
  }
  // The library's file moved out of the way, as a tester replaces a loaded
  // library: Windows lets a mapped file be renamed, not deleted.
  bool MoveLibraryAway() {
    if (DeleteFileW(beside.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    const std::wstring away = folder + L"\\held-" + std::to_wstring(held.size()) + L".dll";
    if (!MoveFileW(beside.c_str(), away.c_str())) return false;
    held.push_back(away);
    return true;
  }

  std::wstring folder, program, beside;
  std::string in_line, beside_in_line;
  bool copied = false;
  std::vector<std::wstring> held;
};

struct Cause {
  const char* name;
  const wchar_t* fixture;  // beside the program as Krellix_div0.DLL; null: no file
  const char* text;        // the file's content instead of a fixture
  std::wstring memo;
  DWORD error;         // 0: the press reaches TestFunc and writes no line
  bool lookup;         // the line is the name lookup's, not the load's
  std::string detail;  // what the line adds to the system's text
};

#if defined(__x86_64__)
const char kProcessors[] = " (the library is i386, the program x86_64)";
const char kGccRuntime[] = "libgcc_s_seh-1.dll";
#else
const char kProcessors[] = " (the library is x86_64, the program i386)";
const char kGccRuntime[] = "libgcc_s_dw2-1.dll";
#endif

// The form's button and memo once the program shows its window.
struct Window {
  HWND form = nullptr, button = nullptr, memo = nullptr;
};
Window WindowOf(DWORD pid) {
  Window window;
  for (int i = 0; i < 600 && window.form == nullptr; ++i) {
    window.form = common::VisibleWindowOf(pid, L"TForm1");
    if (window.form == nullptr) Sleep(50);
  }
  if (window.form == nullptr) return window;
  window.button = GetWindow(window.form, GW_CHILD);
  window.memo = window.button ? GetWindow(window.button, GW_HWNDNEXT) : nullptr;
  return window;
}

// One click, sent, so it returns once the click handler has run; the
// program waited for every line of it to be read.
bool Press(const Window& window) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(window.button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 30000, &ignored) != 0;
}

// The code page the program's line is read in lacks the folder's
// Japanese characters, as every Western one does.
void ExpectFolderNameOutsideTheCodePage() {
  BOOL lossy = FALSE;
  char ansi[8];
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u30C6", 1, ansi, sizeof ansi, nullptr,
                      &lossy);
  ASSERT_TRUE(lossy) << "code page " << GetACP() << " has the folder's characters";
}

// One press per cause, each telling why TestFunc was not reached; the
// memo shows what it showed before this line was written. A press that
// reaches TestFunc, faulting or returning, writes none. The line names the
// folder legibly, fills the system text's inserts in with the path, names
// the imports that are missing and, for a library of the other processor,
// both processors.
TEST(DebugOutput, EachPressThatDoesNotReachTestFuncSaysWhyOnceAndTheMemoIsUnchanged) {
  ASSERT_NO_FATAL_FAILURE(ExpectFolderNameOutsideTheCodePage());
  const std::wstring bin = FolderOf(OstrevanPath());
  ProgramCopy copy(L"");
  ASSERT_TRUE(copy.copied) << GetLastError();

  const std::wstring div0 = L"ゼロによる除算\r\n";
  const Cause causes[] = {
      {"no file", nullptr, nullptr, L"", ERROR_MOD_NOT_FOUND, false, ""},
      {"the other edition's library", L"fixtures\\other_processor.dll", nullptr, L"",
       ERROR_BAD_EXE_FORMAT, false, kProcessors},
      {"a C++ library that needs libstdc++-6.dll", L"fixtures\\needs_libstdcxx.dll", nullptr, L"",
       ERROR_MOD_NOT_FOUND, false,
       std::string(" (it imports ") + kGccRuntime +
           " and libstdc++-6.dll, found neither beside it nor in the system folder)"},
      {"a DllMain that refuses", L"fixtures\\refuses_attach.dll", nullptr, L"",
       ERROR_DLL_INIT_FAILED, false, ""},
      {"a file that is no DLL", nullptr, "this is not a library\r\n", L"", ERROR_BAD_EXE_FORMAT,
       false, ""},
      {"no TestFunc", L"fixtures\\no_export.dll", nullptr, L"\r\n\r\n", ERROR_PROC_NOT_FOUND, true,
       ""},
      {"the shipped library", KRELLIX_FILE_NAME, nullptr, div0 + div0, 0, false, ""},
      {"a TestFunc that returns 42", L"fixtures\\returns_42.dll", nullptr, L"42\r\n\r\n\r\n", 0,
       false, ""},
  };

  long exit_code = -1;
  {
    Debugged debugged(copy.program, copy.folder);
    const DWORD pid = debugged.WaitForStart();
    ASSERT_NE(pid, 0u) << "the program did not start under the debugger";
    const Window window = WindowOf(pid);
    ASSERT_NE(window.memo, nullptr) << "no visible TForm1 window within 30 s";
    ASSERT_EQ(debugged.Take(), std::vector<std::string>{}) << "lines before any press";

    for (const Cause& cause : causes) {
      SCOPED_TRACE(cause.name);
      // Wine keeps the image of a library whose imports were missing mapped
      // after the failed load; such a file can be moved out of the way.
      ASSERT_TRUE(copy.MoveLibraryAway()) << GetLastError();
      if (cause.fixture) {
        ASSERT_TRUE(CopyFileW((bin + L"\\" + cause.fixture).c_str(), copy.beside.c_str(), FALSE))
            << GetLastError();
      } else if (cause.text) {
        HANDLE file = CreateFileW(copy.beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, cause.text, static_cast<DWORD>(strlen(cause.text)), &written, nullptr);
        CloseHandle(file);
      }
      ASSERT_TRUE(Press(window)) << "the press did not finish within 30 s";
      EXPECT_EQ(common::Utf8(common::TextFromOutside(window.memo).value_or(L"?")),
                common::Utf8(cause.memo));
      std::vector<std::string> expected;
      if (cause.error != 0) {
        const std::string& where = copy.beside_in_line;
        expected.push_back(
            (cause.lookup
                 ? "Ostrevan: " + where + " has no export TestFunc: "
                 : "Ostrevan: " KRELLIX_FILE_NAME_NARROW " not loaded from " + where + ": ") +
            SystemText(cause.error, where) + cause.detail + "\n");
      }
      EXPECT_EQ(debugged.Take(), expected);
    }
    PostMessageW(window.form, WM_CLOSE, 0, 0);
    exit_code = debugged.WaitForExit(30000);
  }
  EXPECT_EQ(exit_code, 0) << "exit code, or -1: still running 30 s after WM_CLOSE";
}

// What a step does to the library's file, or around it, besides copying it.
enum class Around {
  kNothing,
  // Another TimeDateStamp in its file header, all else as built.
  kOtherTimeDateStamp,
  // Its first section marked writable too in the section table.
  kOtherSectionCharacteristics,
  // Held open by the test with no sharing while the press runs.
  kOpenedExclusively,
  // Its preferred base reserved in the program before the press, so that
  // the loader relocates it.
  kPreferredBaseReserved,
};

struct Step {
  const wchar_t* fixture;  // copied beside the program after the last file was moved away
  std::wstring memo;
  std::vector<std::string> lines;  // with {} for the library's path
  Around around = Around::kNothing;
};

// The file's bytes; empty when it cannot be read.
std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size())
      bytes.clear();
  }
  CloseHandle(file);
  return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

// The headers in a PE file's bytes, to read or change them there; null when
// the bytes hold none.
IMAGE_NT_HEADERS* NtHeaders(std::string& bytes) {
  if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return nullptr;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  if (dos->e_lfanew <= 0 ||
      bytes.size() < static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS))
    return nullptr;
  return reinterpret_cast<IMAGE_NT_HEADERS*>(&bytes[0] + dos->e_lfanew);
}

std::vector<std::string> WithPath(const std::vector<std::string>& lines, const std::string& path) {
  std::vector<std::string> filled;
  for (std::string line : lines) {
    const std::size_t at = line.find("{}");
    if (at != std::string::npos) line.replace(at, 2, path);
    filled.push_back(line);
  }
  return filled;
}

// A library that outlives its release, then replaced by the shipped one as
// a tester replaces a loaded library (the old file renamed, the new copied
// in), or by a file that differs from it only inside (a constant, with
// equal headers), only in its file header's time stamp or only in its
// section table, or the same file held open by another process with no
// sharing; a library that a timer it left behind loads again after its
// release, then replaced by the shipped one, or by the same file with the
// image mapped away from its preferred base; a library that takes every
// TLS index, or frees them all and takes them again for data of its own
// (returning or faulting), then the shipped one; and a library that leaves
// a fiber-local index with a callback into its image taken, pressed twice.
// Each in a program of its own: what a library leaves stays for the
// process's life. The press says when its library is still loaded after
// the release, runs no image but the one in the file beside the program
// (that one also when relocated), says when it cannot read the file to
// tell, needs no TLS index once the program has started, puts the
// program's own TLS slots back, and leaves no callback of a released image
// to run when the program exits (exit code 0).
TEST(DebugOutput, LibraryThatStaysLoadedOrLeavesThreadSlotsBehindLeavesTheNextPressTrue) {
  const std::wstring bin = FolderOf(OstrevanPath());
  const std::wstring div0 = L"ゼロによる除算\r\n";
  const std::string still =
      "Ostrevan: {} is still loaded after its release (it holds a reference to itself, or is "
      "pinned): later presses run this same image, with what it kept, and none at all once its "
      "file is replaced\n";
  const std::string stale =
      "Ostrevan: {} not run: the image loaded from it, kept loaded since an earlier press, is not "
      "the file there now; restart the program to run that\n";
  const std::string stale_elsewhere =
      "Ostrevan: {} not run: the image loaded from it, by other code of the process than a press, "
      "is not the file there now; restart the program to run that\n";
  const std::string reloaded = "reloader: loaded the library again\n";
  const std::string unreadable =
      "Ostrevan: {} not run: its file cannot be read to compare it with the image loaded from "
      "it: " +
      SystemText(ERROR_SHARING_VIOLATION, "{}") + "\n";
  // The two builds differ, and not in their headers: what the image's
  // headers show cannot tell them apart.
  {
    std::string old_build = FileBytes(bin + L"\\fixtures\\pins_itself_3073.dll");
    std::string new_build = FileBytes(bin + L"\\fixtures\\pins_itself_3074.dll");
    const IMAGE_NT_HEADERS* headers = NtHeaders(old_build);
    ASSERT_NE(headers, nullptr);
    ASSERT_NE(old_build, new_build);
    const std::size_t size = headers->OptionalHeader.SizeOfHeaders;
    ASSERT_EQ(old_build.substr(0, size), new_build.substr(0, size))
        << "the two builds' headers differ";
  }
  const struct {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"pins itself",
       {{L"fixtures\\pins_itself.dll", L"101\r\n\r\n\r\n", {still}},
        {L"fixtures\\pins_itself.dll", L"101\r\n\r\n\r\n", {still}},
        {KRELLIX_FILE_NAME, L"", {stale}},
        {KRELLIX_FILE_NAME, L"", {stale}}}},
      {"holds a load of its own path",
       {{L"fixtures\\holds_itself.dll", L"101\r\n\r\n\r\n", {still}},
        {KRELLIX_FILE_NAME, L"", {stale}}}},
      {"pins itself, then a build that differs from it only in a constant",
       {{L"fixtures\\pins_itself_3073.dll", L"3073\r\n\r\n\r\n", {still}},
        {L"fixtures\\pins_itself_3074.dll", L"", {stale}}}},
      {"pins itself, then the same file with another TimeDateStamp",
       {{L"fixtures\\pins_itself.dll", L"101\r\n\r\n\r\n", {still}},
        {L"fixtures\\pins_itself.dll", L"", {stale}, Around::kOtherTimeDateStamp}}},
      {"pins itself, then the same file with a section's characteristics changed",
       {{L"fixtures\\pins_itself.dll", L"101\r\n\r\n\r\n", {still}},
        {L"fixtures\\pins_itself.dll", L"", {stale}, Around::kOtherSectionCharacteristics}}},
      {"pins itself, then its file cannot be read",
       {{L"fixtures\\pins_itself.dll", L"101\r\n\r\n\r\n", {still}},
        {L"fixtures\\pins_itself.dll", L"", {unreadable}, Around::kOpenedExclusively},
        {L"fixtures\\pins_itself.dll", L"101\r\n\r\n\r\n", {still}}}},
      {"loaded again by a timer of its own after its release, then the shipped library",
       {{L"fixtures\\reloaded_by_timer.dll", L"77\r\n\r\n\r\n", {reloaded}},
        {KRELLIX_FILE_NAME, L"", {stale_elsewhere}}}},
      {"loaded again by a timer of its own after its release, away from its preferred base, "
       "then the same file",
       {{L"fixtures\\reloaded_by_timer.dll",
         L"77\r\n\r\n\r\n",
         {reloaded},
         Around::kPreferredBaseReserved},
        {L"fixtures\\reloaded_by_timer.dll", L"77\r\n\r\n\r\n", {still}}}},
      {"takes every TLS index",
       {{L"fixtures\\takes_every_tls_index.dll", L"1\r\n\r\n\r\n", {}},
        {KRELLIX_FILE_NAME, div0 + div0, {}},
        {L"fixtures\\returns_42.dll", L"42\r\n\r\n\r\n", {}}}},
      {"frees every TLS index and takes them again with data of its own",
       {{L"fixtures\\retakes_every_tls_index.dll", L"1\r\n\r\n\r\n", {}},
        {KRELLIX_FILE_NAME, div0 + div0, {}}}},
      {"frees every TLS index, takes them again with data of its own and divides by zero",
       {{L"fixtures\\retakes_every_tls_index_divides.dll", div0 + div0, {}},
        {KRELLIX_FILE_NAME, div0 + div0, {}}}},
      {"takes a fiber-local index with a callback and never frees it",
       {{L"fixtures\\leaves_fls_callback.dll", L"1\r\n\r\n\r\n", {}},
        {L"fixtures\\leaves_fls_callback.dll", L"1\r\n\r\n\r\n", {}},
        {KRELLIX_FILE_NAME, div0 + div0, {}}}},
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramCopy copy((L" " + std::to_wstring(++row_number)).c_str());
    ASSERT_TRUE(copy.copied) << GetLastError();
    // The helper a library asks for a load of itself after its release.
    copy.held.push_back(copy.folder + L"\\reloader.dll");
    ASSERT_TRUE(
        CopyFileW((bin + L"\\fixtures\\reloader.dll").c_str(), copy.held.back().c_str(), FALSE))
        << GetLastError();
    long exit_code = -1;
    {
      Debugged debugged(copy.program, copy.folder);
      const DWORD pid = debugged.WaitForStart();
      ASSERT_NE(pid, 0u) << "the program did not start under the debugger";
      const Window window = WindowOf(pid);
      ASSERT_NE(window.memo, nullptr) << "no visible TForm1 window within 30 s";
      int press = 0;
      for (const Step& step : row.steps) {
        SCOPED_TRACE("press " + std::to_string(++press) + ": " + common::Utf8(step.fixture));
        ASSERT_TRUE(copy.MoveLibraryAway()) << GetLastError();
        std::string bytes = FileBytes(bin + L"\\" + step.fixture);
        IMAGE_NT_HEADERS* headers = NtHeaders(bytes);
        ASSERT_NE(headers, nullptr) << "no PE file";
        if (step.around == Around::kOtherTimeDateStamp) headers->FileHeader.TimeDateStamp ^= 0x5EED;
        if (step.around == Around::kOtherSectionCharacteristics)
          IMAGE_FIRST_SECTION(headers)->Characteristics |= IMAGE_SCN_MEM_WRITE;
        ASSERT_TRUE(WriteBytes(copy.beside, bytes)) << GetLastError();
        HANDLE exclusive = INVALID_HANDLE_VALUE;
        if (step.around == Around::kOpenedExclusively) {
          exclusive = CreateFileW(copy.beside.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
          ASSERT_NE(exclusive, INVALID_HANDLE_VALUE) << GetLastError();
        }
        if (step.around == Around::kPreferredBaseReserved) {
          const ULONG_PTR preferred = headers->OptionalHeader.ImageBase;
          void* reserved =
              VirtualAllocEx(debugged.Process(), reinterpret_cast<void*>(preferred),
                             headers->OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
          ASSERT_EQ(reserved, reinterpret_cast<void*>(preferred))
              << "the library's preferred base could not be reserved: " << GetLastError();
        }
        const bool pressed = Press(window);
        if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
        ASSERT_TRUE(pressed) << "the press did not finish within 30 s, or the program "
                                "ended with exit code "
                             << debugged.WaitForExit(5000);
        EXPECT_EQ(common::Utf8(common::TextFromOutside(window.memo).value_or(L"?")),
                  common::Utf8(step.memo));
        EXPECT_EQ(debugged.Take(step.lines.size(), 10000),
                  WithPath(step.lines, copy.beside_in_line));
      }
      PostMessageW(window.form, WM_CLOSE, 0, 0);
      exit_code = debugged.WaitForExit(30000);
    }
    EXPECT_EQ(exit_code, 0) << "exit code, or -1: still running 30 s after WM_CLOSE";
  }
}

// The program started from a working directory that holds a library of the
// name a library loads at run time by its bare name: the search the
// program restricts at start-up has no working directory, so the helper is
// not found (0); the system's own order would take the decoy (-7).
TEST(DebugOutput, LibraryLoadingAHelperByNameTakesNoneFromTheWorkingDirectory) {
  const std::wstring bin = FolderOf(OstrevanPath());
  ProgramCopy copy(L" cwd");
  ASSERT_TRUE(copy.copied) << GetLastError();
  const std::wstring work = copy.folder + L" work";
  CreateDirectoryW(work.c_str(), nullptr);
  const std::wstring decoy = work + L"\\search_helper.dll";
  ASSERT_TRUE(
      CopyFileW((bin + L"\\fixtures\\search_helper_decoy.dll").c_str(), decoy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((bin + L"\\fixtures\\loads_helper_by_name.dll").c_str(),
                        copy.beside.c_str(), FALSE));
  long exit_code = -1;
  {
    Debugged debugged(copy.program, work);
    const DWORD pid = debugged.WaitForStart();
    ASSERT_NE(pid, 0u) << "the program did not start under the debugger";
    const Window window = WindowOf(pid);
    ASSERT_NE(window.memo, nullptr) << "no visible TForm1 window within 30 s";
    ASSERT_TRUE(Press(window)) << "the press did not finish within 30 s";
    EXPECT_EQ(common::Utf8(common::TextFromOutside(window.memo).value_or(L"?")), "0\r\n\r\n\r\n")
        << "-7: the decoy in the working directory was loaded";
    PostMessageW(window.form, WM_CLOSE, 0, 0);
    exit_code = debugged.WaitForExit(30000);
  }
  EXPECT_EQ(exit_code, 0);
  DeleteFileW(decoy.c_str());
  RemoveDirectoryW(work.c_str());
}

// A library that overwrites the protected region's thread-local slot and
// also moves what the region's search for its frame goes by: StackLimit
// raised above the frames, StackBase lowered below them, or the stack
// pointer it returns with moved far from the frame (and, on x86, the
// handler chain emptied). The program ends with a message that names what
// was changed, first on the debugger output, then in a box; once the box
// is closed, FatalAppExit ends the process (with 1 under Wine).
TEST(DebugOutput, RegionThatLosesItsFrameEndsTheProgramNamingWhatWasChanged) {
  const std::wstring bin = FolderOf(OstrevanPath());
  const std::string lost = "The protected region lost its frame: the foreign code changed ";
  const struct {
    const wchar_t* fixture;
    std::string text;
  } rows[] = {
      {L"fixtures\\raises_stack_limit_over_slot.dll",
       lost + "its thread-local slot and the thread block's StackLimit."},
      {L"fixtures\\lowers_stack_base_over_slot.dll",
       lost + "its thread-local slot and the thread block's StackBase."},
      {L"fixtures\\moves_stack_pointer_over_slot.dll",
       lost + "its thread-local slot and its stack pointer."},
  };
  int row_number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(common::Utf8(row.fixture));
    ProgramCopy copy((L" lost " + std::to_wstring(++row_number)).c_str());
    ASSERT_TRUE(copy.copied) << GetLastError();
    ASSERT_TRUE(CopyFileW((bin + L"\\" + row.fixture).c_str(), copy.beside.c_str(), FALSE))
        << GetLastError();
    long exit_code = -1;
    std::string box_text = "(no box)";
    {
      Debugged debugged(copy.program, copy.folder);
      const DWORD pid = debugged.WaitForStart();
      ASSERT_NE(pid, 0u) << "the program did not start under the debugger";
      const Window window = WindowOf(pid);
      ASSERT_NE(window.memo, nullptr) << "no visible TForm1 window within 30 s";
      // Posted: the click never returns.
      PostMessageW(window.button, BM_CLICK, 0, 0);
      HWND box = nullptr;
      for (int i = 0; i < 600 && box == nullptr; ++i) {
        box = common::VisibleWindowOf(pid, L"#32770");
        if (box == nullptr) Sleep(50);
      }
      if (box != nullptr) {
        Sleep(100);  // let it finish its own set-up
        wchar_t text[512] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        box_text = common::Utf8(text);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
      exit_code = debugged.WaitForExit(30000);
      EXPECT_EQ(debugged.Take(), std::vector<std::string>{row.text});
    }
    EXPECT_EQ(box_text, row.text);
    EXPECT_EQ(exit_code, 1) << "exit code, or -1: still running 30 s after the box was closed";
  }
}

}  // namespace
