#include "Unit1.h"

#include <windows.h>

#include <cstddef>
#include <cwchar>
#include <string>
#include <utility>

#include "krellix_file_name.h"
#include "runtime/dynlib.h"
#include "runtime/exceptions.h"
#include "runtime/fiber_slots.h"
#include "runtime/format.h"
#include "runtime/region.h"
#include "runtime/thread_block.h"
#include "runtime/thread_slots.h"
#include "runtime/ustring.h"

TForm1* Form1 = nullptr;

template <>
const TPublishedTable& PublishedOf<TForm1>() {
  static constexpr TPublishedField fields[] = {
      PUBLISHED_FIELD(TForm1, Button1),
      PUBLISHED_FIELD(TForm1, Memo1),
  };
  static constexpr TPublishedMethod methods[] = {
      PUBLISHED_METHOD(TForm1, Button1Click),
  };
  static constexpr TPublishedTable table = PUBLISHED_TABLE(TForm1, fields, methods);
  return table;
}

namespace {

// The debugger line as a debugger shows it whichever copy it reads: Wine
// hands a debugger only the ANSI one, and a path of the tester's own often
// has characters the code page lacks. Those, and any character that does
// not come back as itself, are written as \u{XXXX}; the rest stays as it is.
std::wstring LegibleInAnsi(const std::wstring& text) {
  std::wstring legible;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool pair =
        IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1]);
    const int units = pair ? 2 : 1;
    char ansi[8];
    // No flags and no default-character report: a code page of UTF-8
    // refuses both, and a best-fit or default character fails the round
    // trip below anyway.
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, &text[i], units, ansi, sizeof ansi, nullptr, nullptr);
    wchar_t back[4];
    const int back_units = bytes > 0 ? MultiByteToWideChar(CP_ACP, 0, ansi, bytes, back, 4) : 0;
    if (back_units == units && text.compare(i, units, back, units) == 0 && text[i] >= L' ') {
      legible.append(text, i, units);
    } else {
      const unsigned code =
          pair ? 0x10000u + ((text[i] - 0xD800u) << 10) + (text[i + 1] - 0xDC00u) : text[i];
      wchar_t escaped[16];
      swprintf(escaped, sizeof escaped / sizeof escaped[0], L"\\u{%04X}", code);
      legible += escaped;
    }
    i += units - 1;
  }
  return legible;
}

// Why a press did not reach TestFunc, or what it left behind, for a
// debugger or a debug-output viewer: the memo shows only what the
// handler's steps write, which for these presses is nothing or two empty
// lines.
void TellDebugger(const std::wstring& what) {
  OutputDebugStringW((LegibleInAnsi(L"Ostrevan: " + what) + L"\n").c_str());
}

// Calls TestFunc inside a protected region: true with its result in `text`
// when it returns, false with the caught exception's message when it
// raises, a private copy: the object and the run-time's text go away, and
// the second line is written after the library has. Anything that is not an
// Exception leaves here, with the library still loaded, for the framework's
// default handling.
//
// Not inlined: the catch then runs in a frame of its own, and the handler
// gets its registers back from that frame's epilogue. Under 64-bit Wine 8
// with a debugger attached, a landing pad here was seen with RBP zero: the
// unwound context lost it, and the handler, which kept `this` in RBP, ended
// after its first line.
__attribute__((noinline)) bool CallTestFunc(ForeignFunction test, UnicodeString& text) {
  try {
    // Every press starts the library alike: no flag of the host's pending.
    ClearPendingFloatingPointFlags();
    // The program's own thread slots come back as they were before the
    // call, whatever the library wrote into them or freed.
    const int result = CallInRegion<Exception>(test, true);
    text = IntToStr(result);
    return true;
  } catch (const Exception& e) {
    text = e.Message();
    UniqueString(text);
    return false;
  }
}

}  // namespace

// Loads the test library afresh, calls its TestFunc inside a protected
// region and reports the outcome: the result when it returns, else the
// caught exception's message, written once while the library is loaded and
// once after it is gone. The second line shows that the host's copy of the
// message depends neither on the library nor on the exception object.
void TForm1::Button1Click(TObject* /*Sender*/) {
  static const wchar_t kLibraryName[] = KRELLIX_FILE_NAME;
  static const wchar_t kExportName[] = L"TestFunc";
  UnicodeString message;

  Memo1->Lines->Clear();
  // Every window's procedure before the library's code runs (its DllMain
  // included): whatever it subclasses is put back before a line is written
  // and again after its release, a thunk or a helper library's procedure as
  // much as one in its own image.
  const window_map::TNotedProcs procs = window_map::NoteWindowProcs();
  // The thread's stack bounds, as every earlier way out of a region and of
  // a press left them: the library's DllMain runs outside the region, and
  // what it writes there goes back after the load and the release, before
  // the guard page's check reads them.
  const thread_block::StackBounds stack = thread_block::NoteStackBounds();
  // The one beside the program, whatever an earlier library did to the
  // process's search, and with the loader's own error boxes off: a tester's
  // broken library fails the load, and the memo stays empty, instead of a
  // system box.
  const std::wstring path = PathBesideProgram(kLibraryName);
  // Held from before the look-up below to after the load: a fresh load
  // then maps the bytes noted here, and no other file can take the path's
  // place in between, whoever else in the process loads it meanwhile.
  HeldFile held(path);
  // Loaded already, since an earlier press or by other code of the process
  // (a timer or thread a library left behind, loading its own path after
  // its release): the loader hands such a library back as it was mapped
  // then, whatever lies in its file now. A fresh load maps the file as it
  // is.
  const HMODULE loaded_before = ModuleLoadedFrom(path);
  // The library's DllMain may write into the program's own thread slots,
  // or free them, as TestFunc may (the region keeps them around that).
  const thread_slots::Noted slots_at_load = thread_slots::Note();
  // The fiber-local indices free before the library's code runs: one it
  // takes with a callback and leaves taken would have that callback run, in
  // an image long released, when this thread ends or the program exits.
  const fiber_slots::Free free_fiber_slots = fiber_slots::NoteFree();
  HMODULE library = LoadLibraryAt(path);
  held.Release();
  thread_slots::Restore(slots_at_load);
  // The library's DllMain ran outside the region, where no check sees what
  // it did to the stack's bounds and its guard page.
  thread_block::PutBackStackBounds(stack);
  CheckStackGuard();
  if (library == nullptr) {
    const DWORD error = GetLastError();
    window_map::RestoreWindowProcs(procs);
    // A DllMain that refused the attach ran, and its image is gone.
    fiber_slots::ClearTakenSince(free_fiber_slots);
    TellDebugger(std::wstring(kLibraryName) + L" not loaded from " + path + L": " +
                 LoadFailureText(path, error));
    return;
  }
  // What the kept image is compared by: the contents this press's own
  // load noted, when it was this press's, else the image itself.
  const bool fresh = library != loaded_before;
  const bool kept_by_press = !fresh && library == kept_library_;
  const bool noted = fresh ? held.Held() : kept_by_press && kept_noted_;
  const FileContents contents = fresh ? held.Contents() : kept_contents_;
  const ImageOfFile image = fresh   ? ImageOfFile::kSame
                            : noted ? CompareWithFile(contents, path)
                                    : CompareWithFile(library, path);
  if (image != ImageOfFile::kSame) {
    const DWORD error = GetLastError();
    FreeLibrary(library);
    kept_library_ = IsStillLoaded(library, path) ? library : nullptr;
    kept_noted_ = kept_library_ != nullptr && noted;
    window_map::RestoreWindowProcs(procs);
    if (kept_library_ == nullptr) fiber_slots::ClearTakenSince(free_fiber_slots);
    TellDebugger(image == ImageOfFile::kUnreadable
                     ? path +
                           L" not run: its file cannot be read to compare it with the image "
                           L"loaded from it: " +
                           SystemErrorText(error, path)
                 : kept_by_press
                     ? path +
                           L" not run: the image loaded from it, kept loaded since an "
                           L"earlier press, is not the file there now; restart the program "
                           L"to run that"
                     : path +
                           L" not run: the image loaded from it, by other code of the "
                           L"process than a press, is not the file there now; restart the "
                           L"program to run that");
    return;
  }
  // The export is a ForeignFunction: no parameters, a 32-bit signed
  // result, cdecl, as the region calls it.
  auto test = reinterpret_cast<ForeignFunction>(
      reinterpret_cast<void*>(GetProcAddressW(library, kExportName)));
  UnicodeString text;
  bool returned = false;
  if (test == nullptr) {
    TellDebugger(path + L" has no export " + kExportName + L": " +
                 SystemErrorText(GetLastError(), path));
  } else {
    returned = CallTestFunc(test, text);
  }
  // Before a line is written: a procedure the library set must not see
  // the lines, nor pass them through another character set.
  window_map::RestoreWindowProcs(procs);
  // The memo is the program's: whatever the library wrote into it (a
  // forged verdict with SetWindowTextW, say) goes before the first line.
  // Asked of the window, not of the line list, which a library's write
  // past the memo's procedure leaves unaware; an empty window is left
  // alone, since every change repaints it, which costs as much as a line.
  // A memo with no window yet is not given one here.
  const HWND memo = Memo1->ExistingHandle();
  if (memo == nullptr || GetWindowTextLengthW(memo) != 0) Memo1->Lines->Clear();
  if (returned) {
    Memo1->Lines->Add(text);
  } else {
    message = std::move(text);
  }
  Memo1->Lines->Add(message);
  const thread_slots::Noted slots_at_release = thread_slots::Note();
  FreeLibrary(library);
  thread_slots::Restore(slots_at_release);
  // Again: the library's DllMain ran once more in the release, outside the
  // region, for its window procedures, the stack's bounds and its guard
  // page alike.
  window_map::RestoreWindowProcs(procs);
  thread_block::PutBackStackBounds(stack);
  CheckStackGuard();
  kept_library_ = IsStillLoaded(library, path) ? library : nullptr;
  kept_noted_ = kept_library_ != nullptr && noted;
  kept_contents_ = contents;
  // Only once the image is gone: a library still loaded keeps its callbacks
  // where they run.
  if (kept_library_ == nullptr) fiber_slots::ClearTakenSince(free_fiber_slots);
  if (kept_library_ != nullptr) {
    TellDebugger(path +
                 L" is still loaded after its release (it holds a reference to itself, or "
                 L"is pinned): later presses run this same image, with what it kept, "
                 L"and none at all once its file is replaced");
  }
  Memo1->Lines->Add(message);
}
