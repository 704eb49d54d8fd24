// The default handling of an exception that escapes an event handler: an
// error box, found and closed by the test from another thread, and the
// program goes on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_app.h"

namespace {

// What a watcher thread saw of the one error box the UI thread showed.
struct Box {
  bool found = false;
  std::wstring caption, text;
  HWND owner = nullptr;
  bool error_icon = false;
  std::vector<int> buttons;  // ids of the visible buttons
  bool form_enabled = true;  // the main form while the box was up
};

class BoxWatcher {
 public:
  BoxWatcher() : ui_thread_(GetCurrentThreadId()) {
    thread_ = CreateThread(nullptr, 0, &BoxWatcher::Run, this, 0, nullptr);
  }
  // Waits (bounded) for the watcher; what it saw.
  Box Seen() {
    EXPECT_EQ(WaitForSingleObject(thread_, 20000), WAIT_OBJECT_0);
    CloseHandle(thread_);
    thread_ = nullptr;
    return box_;
  }
  ~BoxWatcher() {
    if (thread_ != nullptr) Seen();
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<BoxWatcher*>(self)->Watch();
    return 0;
  }

  static BOOL CALLBACK IsBox(HWND w, LPARAM p) {
    if (ClassOf(w) != L"#32770" || !IsWindowVisible(w)) return TRUE;
    *reinterpret_cast<HWND*>(p) = w;
    return FALSE;
  }

  static HWND FindBox(DWORD thread) {
    HWND found = nullptr;
    EnumThreadWindows(thread, &IsBox, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  void Watch() {
    HWND box = nullptr;
    for (int i = 0; i < 500 && box == nullptr; ++i) {
      Sleep(20);
      box = FindBox(ui_thread_);
    }
    if (box == nullptr) return;
    Sleep(50);  // let it finish its own set-up
    box_.found = true;
    box_.caption = WindowText(box);
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    box_.text = text;
    box_.owner = GetWindow(box, GW_OWNER);
    box_.form_enabled = IsWindowEnabled(Form1->Handle()) != FALSE;
    HICON error = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_ERROR));
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      if (!IsWindowVisible(c)) continue;
      const std::wstring cls = ClassOf(c);
      if (cls == L"Button") box_.buttons.push_back(GetDlgCtrlID(c));
      if (cls == L"Static" && (GetWindowLongPtrW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        box_.error_icon = reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0)) == error;
      }
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }

  DWORD ui_thread_;
  HANDLE thread_ = nullptr;
  Box box_;
};

class ErrorBox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Form1, nullptr);
    saved_ = Form1->Button1->OnClick;
    ASSERT_TRUE(BringToFront(Form1));
  }
  void TearDown() override { Form1->Button1->OnClick = saved_; }

  // Presses Button1 with `handler` bound; what the watcher saw.
  Box Press(TNotifyEvent handler) {
    Form1->Button1->OnClick = std::move(handler);
    BoxWatcher watcher;
    SendMessageW(Form1->Button1->Handle(), BM_CLICK, 0, 0);
    return watcher.Seen();
  }

  // The program goes on: the form is usable, and the next press works.
  void ExpectProgramGoesOn() {
    EXPECT_TRUE(IsWindowEnabled(Form1->Handle()));
    EXPECT_TRUE(Form1->Visible());
    int presses = 0;
    Form1->Button1->OnClick = [&presses](TObject*) { ++presses; };
    SendMessageW(Form1->Button1->Handle(), BM_CLICK, 0, 0);
    Pump(20);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(Application->Terminated());
  }

 private:
  TNotifyEvent saved_;
};

TEST_F(ErrorBox, AnExceptionShowsItsMessageCaptionedWithTheTitle) {
  struct Case {
    const wchar_t* message;
    const wchar_t* shown;
  } const cases[] = {
      {L"ゼロによる除算", L"ゼロによる除算."},
      {L"Done.", L"Done."},
      {L"Stop!", L"Stop!"},       // '!' sorts below '.'
      {L"Dash -", L"Dash -"},     // so does '-'
      {L"Slash /", L"Slash /."},  // '/' sorts above it
      {L"", L""},
  };
  for (const Case& c : cases) {
    const UnicodeString message = c.message;
    Box box = Press([message](TObject*) { throw EDivByZero(message, 0xC0000094, nullptr); });
    ASSERT_TRUE(box.found) << "no box for \"" << c.message << "\"";
    EXPECT_EQ(box.caption, L"forms_test") << "the default title of forms_test.exe";
    EXPECT_EQ(box.text, c.shown);
    EXPECT_EQ(box.owner, Form1->Handle()) << "modal to the form";
    EXPECT_FALSE(box.form_enabled) << "the form took input while the box was up";
    EXPECT_TRUE(box.error_icon);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    ExpectProgramGoesOn();
  }
}

// The caption above comes from this rule: the file name without folder and
// extension, every character after the first in lower case.
TEST(DefaultTitle, IsTheFileNameWithoutFolderAndExtensionLowerCasedAfterTheFirst) {
  struct Case {
    const wchar_t* path;
    const wchar_t* title;
  } const cases[] = {
      {L"C:\\Program Files\\Ostrevan\\Ostrevan.exe", L"Ostrevan"},
      {L"MY_PROG.EXE", L"My_prog"},
      {L"D:\\Build.Out\\MiXeD\\hELLO.ExE", L"hello"},
      {L"C:\\x\\Archive.TAR.Gz", L"Archive.tar"},
      {L"C:\\x\\\u00C4RGER.EXE", L"\u00C4rger"},
      {L"C:\\x\\NOEXT", L"Noext"},
      {L"C:OSTREVAN.EXE", L"Ostrevan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::wstring(TitleFromFileName(c.path).c_str()), c.title)
        << "for " << std::wstring(c.path);
  }
}

TEST_F(ErrorBox, AnyOtherObjectShowsATaskModalApplicationError) {
  struct Case {
    const char* what;
    TNotifyEvent handler;
    const wchar_t* text;
  } const cases[] = {
      {"int", [](TObject*) { throw 42; }, L"Exception of class int."},
      {"std::runtime_error", [](TObject*) { throw std::runtime_error("boom"); },
       L"Exception of class std::runtime_error: boom."},
  };
  for (const Case& c : cases) {
    Box box = Press(c.handler);
    ASSERT_TRUE(box.found) << c.what;
    EXPECT_EQ(box.caption, L"アプリケーションエラー");
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.owner, nullptr) << "task-modal: no owner";
    EXPECT_FALSE(box.form_enabled) << "task-modal: the thread's windows are disabled";
    EXPECT_TRUE(box.error_icon);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    ExpectProgramGoesOn();
  }
}

TEST_F(ErrorBox, AnExceptionFromAKeyInTheMessageLoopIsHandledToo) {
  // Enter on the focused button is handled by the loop, not by a window.
  Form1->Button1->SetFocus();
  Form1->Button1->OnClick = [](TObject*) { throw Exception(L"From the loop"); };
  BoxWatcher watcher;
  PostMessageW(Form1->Button1->Handle(), WM_KEYDOWN, VK_RETURN, 1);
  Pump(300);
  Box box = watcher.Seen();
  ASSERT_TRUE(box.found);
  EXPECT_EQ(box.text, L"From the loop.");
  ExpectProgramGoesOn();
}

TEST_F(ErrorBox, AFormThatCannotBeReadIsReportedAndNotMade) {
  TFormWithoutStream* form = nullptr;
  BoxWatcher watcher;
  Application->CreateForm(form);
  Box box = watcher.Seen();
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(Application->MainForm(), Form1);
  ASSERT_TRUE(box.found);
  EXPECT_EQ(box.caption, L"forms_test");
  EXPECT_EQ(box.text, L"The form resource TFORMWITHOUTSTREAM of TFormWithoutStream is missing.");
  ExpectProgramGoesOn();
}

}  // namespace
