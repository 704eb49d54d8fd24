#include "Unit1.h"

#include <windows.h>

#include <string>

#include "krellix_file_name.h"
#include "runtime/dynlib.h"
#include "runtime/exceptions.h"
#include "runtime/fault_guard.h"
#include "runtime/format.h"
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

// Why a press did not reach TestFunc, for a debugger or a debug-output
// viewer: the memo shows only what the handler's steps write, which for
// these presses is nothing or two empty lines.
void TellDebugger(const std::wstring& what, DWORD error) {
  OutputDebugStringW((L"Ostrevan: " + what + L": " + SystemErrorText(error) + L"\n").c_str());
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
  UnicodeString result_text;
  UnicodeString message;

  Memo1->Lines->Clear();
  // The one beside the program, whatever an earlier library did to the
  // process's search, and with the loader's own error boxes off: a tester's
  // broken library fails the load, and the memo stays empty, instead of a
  // system box.
  const std::wstring path = PathBesideProgram(kLibraryName);
  HMODULE library = LoadLibraryAt(path);
  // The library's DllMain ran outside the region, where no check sees what
  // it did to the stack's guard page.
  CheckStackGuard();
  if (library == nullptr) {
    TellDebugger(std::wstring(kLibraryName) + L" not loaded from " + path, GetLastError());
    return;
  }
  auto test =
      reinterpret_cast<TTestFunc>(reinterpret_cast<void*>(GetProcAddressW(library, kExportName)));
  if (test == nullptr) {
    TellDebugger(path + L" has no export " + kExportName, GetLastError());
  } else {
    try {
      // Every press starts the library alike: no flag of the host's pending.
      ClearPendingFloatingPointFlags();
      int result = CallGuarded<Exception>(test);
      result_text = IntToStr(result);
      Memo1->Lines->Add(result_text);
    } catch (const Exception& e) {
      // A private copy: the object and the run-time's text go away, and
      // the second line is written after the library has.
      message = e.Message();
      UniqueString(message);
    }
    // Anything that is not an Exception leaves the handler here, with the
    // library still loaded, for the framework's default handling.
  }
  Memo1->Lines->Add(message);
  TWinControl::RestoreWindowProcs(library);
  FreeLibrary(library);
  CheckStackGuard();
  Memo1->Lines->Add(message);
}
