#include "test_app.h"

#include <gtest/gtest.h>

#include <atomic>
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

// What the one Deadline of the moment watches: armed while `deadline_of`,
// the test it was made in, is not null.
std::atomic<const testing::TestInfo*> deadline_of{nullptr};
std::atomic<DWORD> deadline_start{0};
std::atomic<DWORD> deadline_ms{0};
std::atomic<bool> watcher_running{false};
std::atomic<const char*> deadline_why{nullptr};
std::atomic<bool> thread_given_up{false};

// Started with the environment, before any test makes a thread, and never
// ended: a thread started later may never run its first line, waiting for
// the loader's lock that a stuck thread holds.
DWORD WINAPI WatchDeadlines(void*) {
  watcher_running.store(true);
  for (;;) {
    Sleep(200);
    const testing::TestInfo* test = deadline_of.load();
    const DWORD ms = deadline_ms.load();
    if (test == nullptr || GetTickCount() - deadline_start.load() < ms) continue;
    // Nothing that takes a lock another thread may hold: no C run-time
    // output, no loader, not the process's own exit.
    char text[512];
    const int n = wsprintfA(text, "\n%s.%s: %s; the program ends here\n", test->test_suite_name(),
                            test->name(), deadline_why.load());
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
}

// Start-up as the program does it, then the first show as Run does it.
class FormsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    HANDLE watcher = CreateThread(nullptr, 0, &WatchDeadlines, nullptr, 0, nullptr);
    ASSERT_NE(watcher, nullptr) << "CreateThread failed, error " << GetLastError();
    CloseHandle(watcher);
    ASSERT_TRUE(PumpUntil([] { return watcher_running.load(); }, 10000))
        << "the deadlines' watcher did not start";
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

Deadline::Deadline(DWORD ms) noexcept {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) {
    ADD_FAILURE() << "a deadline outside a test";
    return;
  }
  if (!watcher_running.load()) ADD_FAILURE() << "no watcher for the deadline of " << test->name();
  if (thread_given_up.load()) return;  // the last one's end stays armed
  deadline_why.store("not done in time, a thread is stuck");
  deadline_start.store(GetTickCount());
  deadline_ms.store(ms);
  deadline_of.store(test);
}

Deadline::~Deadline() {
  if (!thread_given_up.load()) {
    deadline_of.store(nullptr);
    return;
  }
  // Time for the test's result to be written, none for the next test.
  deadline_why.store("a thread did not end");
  deadline_start.store(GetTickCount());
  deadline_ms.store(1000);
}

void ThreadDidNotEnd() noexcept { thread_given_up.store(true); }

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
