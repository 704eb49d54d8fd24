// The application: its forms, its message loop, and the default handling of
// an exception that escapes an event handler.
//
// The program has no window of its own besides its forms: the main form owns
// the taskbar button.
#pragma once

#include <windows.h>

#include "forms/component.h"
#include "forms/forms.h"
#include "runtime/exceptions.h"
#include "runtime/ustring.h"

// It installs itself as the forms' host and as the handler of exceptions that
// escape a window procedure.
class TApplication : public TComponent, public TFormHost, public TExceptionHandler {
 public:
  TApplication();
  ~TApplication() override;

  // Loads the common controls (version 6, through the program's manifest).
  void Initialize();

  // True: the main form has the taskbar button (WS_EX_APPWINDOW). Set it
  // before the main form's window is made.
  bool MainFormOnTaskBar = false;

  // Makes a form of class T owned by the application into `reference`; the
  // first form made is the main form. A failure is shown by the default
  // handling; `reference` then stays null.
  template <class T>
  void CreateForm(T*& reference) {
    try {
      T* form = TForm::Create<T>(this);
      reference = form;
      if (main_form_ == nullptr) main_form_ = form;
    } catch (...) {
      HandleException(this);
    }
  }

  // Shows the main form and handles messages until it closes. Returns at
  // once without a main form.
  void Run();
  // Handles the messages waiting now, then returns.
  void ProcessMessages();
  void Terminate() override;
  bool Terminated() const noexcept { return terminated_; }

  TForm* MainForm() const noexcept override { return main_form_; }

  // By default the program's file name without folder and extension, every
  // character after the first in lower case.
  UnicodeString Title() const;
  void SetTitle(const UnicodeString& title) { title_ = title; }

  // MAINICON at the size Windows uses for window icons, big or small.
  HICON Icon(bool small) override;

  // Call only inside a catch handler: shows the exception being handled.
  // An Exception appears in a modal error box captioned with the title; any
  // other object in a task-modal box captioned "アプリケーションエラー".
  void HandleException(TObject* sender) noexcept override;
  void ShowException(const Exception& e);

 private:
  void HandleMessage(MSG& message);
  bool MainFormHasTaskBarButton() const noexcept override { return MainFormOnTaskBar; }
  void FormDestroyed(TForm* form) noexcept override;

  TForm* main_form_ = nullptr;
  bool terminated_ = false;
  UnicodeString title_;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

// Made when the program starts, before its own code runs; destroyed, with
// every form, after the start-up block returns.
extern TApplication* Application;

// The default title for a program file: "C:\x\OSTREVAN.EXE" -> "Ostrevan".
UnicodeString TitleFromFileName(const UnicodeString& path);
// The text the error box shows for an exception's message: a "." follows a
// message whose last character sorts above "." (by UTF-16 code unit).
UnicodeString ExceptionBoxText(const UnicodeString& message);
