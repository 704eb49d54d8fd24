#include "test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A process that declares no DPI awareness is shown 96 pixels per inch on
// systems that virtualise the resolution (Windows Vista and later, Wine 10),
// whatever the screen's setting. The program declares none; a run at
// another resolution (FORMS_TEST_DPI_AWARE, set by at-dpi.sh) declares it
// for the test process, before the forms unit starts, so that the main
// form is laid out for the resolution asked for on every system.
struct DpiAwareness {
  DpiAwareness() {
    if (std::getenv("FORMS_TEST_DPI_AWARE") == nullptr) return;
    using SetAware = BOOL(WINAPI*)();
    auto set_aware = reinterpret_cast<SetAware>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDPIAware")));
    if (set_aware != nullptr) set_aware();
  }
};
DpiAwareness dpi_awareness __attribute__((init_priority(101)));

// Start-up as the program does it, then the first show as Run does it.
class FormsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    Form1->Show();
    first_focus = GetFocus();
    Pump(300);
  }
  static HWND first_focus;
};
HWND FormsEnvironment::first_focus = nullptr;

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new FormsEnvironment);

}  // namespace

template <>
const TPublishedTable& PublishedOf<TFormWithoutStream>() {
  static constexpr TPublishedField fields[] = {PUBLISHED_FIELD(TFormWithoutStream, Button1)};
  static constexpr TPublishedMethod methods[] = {
      PUBLISHED_METHOD(TFormWithoutStream, Button1Click)};
  static constexpr TPublishedTable table = PUBLISHED_TABLE(TFormWithoutStream, fields, methods);
  return table;
}

HWND FocusAfterFirstShow() { return FormsEnvironment::first_focus; }

int ExpectedDpi() {
  const char* value = std::getenv("FORMS_TEST_DPI");
  return value != nullptr ? std::atoi(value) : 96;
}

bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    Application->ProcessMessages();
    if (done()) return true;
    if (GetTickCount() - start > ms) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void Pump(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

void PressKey(WORD key, bool shift) {
  std::vector<INPUT> inputs;
  auto add = [&](WORD vk, DWORD flags) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = flags;
    inputs.push_back(in);
  };
  if (shift) add(VK_SHIFT, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (shift) add(VK_SHIFT, KEYEVENTF_KEYUP);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  Pump(150);
}

bool BringToFront(TForm* form) {
  HWND window = form->Handle();
  SetForegroundWindow(window);
  return PumpUntil([window] { return GetForegroundWindow() == window; }, 3000);
}

Deadline::Deadline(const char* what, DWORD ms)
    : what_(what), ms_(ms), met_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Started before the threads it watches: a thread that starts later may
  // have to wait for the loader's lock that a stuck one holds.
  watcher_ =
      met_ != nullptr ? CreateThread(nullptr, 0, &Deadline::Watch, this, 0, nullptr) : nullptr;
  if (watcher_ == nullptr)
    ADD_FAILURE() << "no watcher for " << what << ", error " << GetLastError();
}

Deadline::~Deadline() {
  if (watcher_ != nullptr) {
    SetEvent(met_);
    WaitForSingleObject(watcher_, INFINITE);
    CloseHandle(watcher_);
  }
  if (met_ != nullptr) CloseHandle(met_);
}

DWORD WINAPI Deadline::Watch(void* p) {
  auto* self = static_cast<Deadline*>(p);
  if (WaitForSingleObject(self->met_, self->ms_) == WAIT_OBJECT_0) return 0;
  // Nothing that takes a lock another thread may hold: no C run-time
  // output, no loader, no exit of the process's own.
  char text[512];
  const int n =
      wsprintfA(text, "\n%s: not done after %lu s, a thread is stuck; the program ends here\n",
                self->what_, self->ms_ / 1000);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
  return 0;
}

std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}
