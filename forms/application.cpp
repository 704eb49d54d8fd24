/*
 * Creates the application object at start-up, runs the message loop and shows exceptions that
 * escape a message as boxes. Run and ProcessMessages both pass what they fetch to HandleMessage,
 * which offers it to the form's DialogKey before ordinary dispatch and hands a thrown exception to
 * HandleException. The loops share terminated_, so a quit seen by one also stops the other. The
 * constructor registers the object as form host and window exception handler, and the destructor
 * withdraws it.
 */
#include "forms/application.h"

#include <commctrl.h>
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <vector>

#include "runtime/dynlib.h"
#include "runtime/messages.h"
#include "runtime/startup_order.h"

TApplication* Application = nullptr;

namespace {

// The forms unit: it starts after the run-time, whose texts it may show,
// and ends before it (startup_order.h).
struct FormsUnit {
  // NOLINTNEXTLINE(bugprone-throw-keyword-missing): an exception handler, not an exception
  FormsUnit() { Application = new TApplication(); }
  // Application is cleared only after the delete, because forms destroyed on the way may still use
  // the pointer.
  ~FormsUnit() {
    delete Application;
    Application = nullptr;
  }
};
FormsUnit forms_unit __attribute__((init_priority(startup_order::kForms)));

const TClassInfo kApplicationClass = {nullptr, L"TApplication", nullptr, nullptr, 0, false};

// The first call counts the terminator too, so 1 means empty text and 0 a failed conversion; both
// give an empty string. "int" gives n = 4 and a length of 3.
UnicodeString Widen(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 1) return UnicodeString();
  std::vector<wchar_t> wide(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  return UnicodeString(wide.data(), n - 1);
}

// The C++ name of the exception being handled, "int" or "std::runtime_error".
UnicodeString CurrentExceptionType() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return L"unknown";
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  UnicodeString result = Widen(status == 0 && name != nullptr ? name : type->name());
  // The demangled name is malloc memory, or null on failure, which free accepts.
  std::free(name);
  return result;
}

}  // namespace

// Takes the part between the last separator and the last dot after it, then lowers all but its
// first character: "C:\bin\MY.APP.EXE" gives "My.app". A dot in a folder name is not reached.
UnicodeString TitleFromFileName(const UnicodeString& path) {
  const wchar_t* p = path.c_str();
  int start = path.Length();
  while (start > 0 && p[start - 1] != L'\\' && p[start - 1] != L'/' && p[start - 1] != L':') {
    --start;
  }
  int end = path.Length();
  for (int i = path.Length() - 1; i >= start; --i) {
    if (p[i] == L'.') {
      end = i;
      break;
    }
  }
  std::vector<wchar_t> title(p + start, p + end);
  if (title.size() > 1) CharLowerBuffW(title.data() + 1, static_cast<DWORD>(title.size() - 1));
  return UnicodeString(title.data(), static_cast<int>(title.size()));
}

// Compares character codes: "failed" gains a full stop, while text ending in "." or "!" (below "."
// in code order) stays as it is.
UnicodeString ExceptionBoxText(const UnicodeString& message) {
  const int n = message.Length();
  if (n > 0 && message.c_str()[n - 1] > L'.') return message + L".";
  return message;
}

TApplication::TApplication() : TComponent(nullptr) {
  SetClassType(kApplicationClass);
  SetFormHost(this);
  SetWindowExceptionHandler(this);
}

TApplication::~TApplication() {
  // The forms go first, while they can still reach the application.
  DestroyComponents();
  // Withdraws only its own registration; another object registered since then stays.
  if (FormHost() == this) SetFormHost(nullptr);
  if (WindowExceptionHandler() == this) SetWindowExceptionHandler(nullptr);
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
}

UnicodeString TApplication::Title() const {
  if (!title_.IsEmpty()) return title_;
  const std::wstring path = ModulePath(nullptr);
  return TitleFromFileName(UnicodeString(path.c_str(), static_cast<int>(path.size())));
}

// Loaded on first use and kept for the destructor to destroy. A failed load leaves null, so the
// next call tries again.
HICON TApplication::Icon(bool small) {
  HICON& icon = small ? small_icon_ : big_icon_;
  if (icon == nullptr) {
    icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                         GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON),
                                         GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON), 0));
  }
  return icon;
}

void TApplication::Run() {
  if (main_form_ == nullptr) return;
  try {
    main_form_->Show();
  } catch (...) {
    HandleException(this);
  }
  MSG message;
  while (!terminated_) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 an error; looping on -1 would dispatch a message that was never filled
    // in.
    if (got == 0 || got == -1) break;
    HandleMessage(message);
  }
  terminated_ = true;
}

void TApplication::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // PeekMessageW has already removed WM_QUIT, so the flag must carry it to Run, which would
      // otherwise wait for more messages.
      terminated_ = true;
      break;
    }
    HandleMessage(message);
  }
}

void TApplication::HandleMessage(MSG& message) {
  try {
    if (TWinControl* control = TWinControl::FromHandle(message.hwnd)) {
      if (TForm* form = GetParentForm(control)) {
        if (form->DialogKey(message)) return;
      }
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  } catch (...) {
    HandleException(this);
  }
}

void TApplication::Terminate() {
  terminated_ = true;
  // The flag alone would not wake a loop blocked in GetMessageW.
  PostQuitMessage(0);
}

void TApplication::FormDestroyed(TForm* form) noexcept {
  if (main_form_ == form) main_form_ = nullptr;
}

void TApplication::ShowException(const Exception& e) {
  // Modal to whatever window is active, the main form if none is.
  HWND owner = GetActiveWindow();
  if (owner == nullptr && main_form_ != nullptr && main_form_->HandleAllocated()) {
    owner = main_form_->Handle();
  }
  MessageBoxW(owner, ExceptionBoxText(e.Message()).c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

// Call only from within a catch block: the bare throw re-raises the current exception to sort it
// by type, and with none it ends the program. The outer catch keeps a failure while showing the
// box from leaving this noexcept function.
void TApplication::HandleException(TObject* /*sender*/) noexcept {
  try {
    try {
      throw;
    } catch (const Exception& e) {
      ShowException(e);
    } catch (const std::exception& e) {
      UnicodeString text =
          L"Exception of class " + CurrentExceptionType() + L": " + Widen(e.what()) + L".";
      MessageBoxW(nullptr, text.c_str(), L"アプリケーションエラー",
                  MB_OK | MB_ICONERROR | MB_TASKMODAL);
    } catch (...) {
      UnicodeString text = L"Exception of class " + CurrentExceptionType() + L".";
      MessageBoxW(nullptr, text.c_str(), L"アプリケーションエラー",
                  MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
  } catch (...) {
    // Showing it failed too (out of memory, say): the program goes on.
  }
}
