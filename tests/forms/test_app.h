// What the in-process form tests share: the application with its main form,
// the real TForm1 made from its resource and shown as Run shows it, and
// bounded ways to let it handle its messages.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "Unit1.h"
#include "forms/application.h"

// A form class whose form resource the program does not have: making one is
// an error.
class TFormWithoutStream : public TForm {
 public:
  using TForm::TForm;
  TButton* Button1 = nullptr;
  void Button1Click(TObject*) {}
};

template <>
const TPublishedTable& PublishedOf<TFormWithoutStream>();

// The resolution this run expects the screen to have (FORMS_TEST_DPI, 96 by
// default): the 144 run sets it, so that a prefix that did not take the
// setting fails instead of testing 96 twice.
int ExpectedDpi();

// Where the focus was right after the main form's first show.
HWND FocusAfterFirstShow();

// Handles messages until `done` holds or `ms` have passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000);
void Pump(DWORD ms);

// Presses and releases a key through Windows' input queue, as a keyboard
// would, with Shift held when asked.
void PressKey(WORD key, bool shift = false);

// Brings `form` to the front and waits until it is the foreground window.
bool BringToFront(TForm* form);

// Ends the test program with a message naming the test it is made in unless
// it is destroyed within `ms`, and soon after it is destroyed when a thread was
// given up on meanwhile (ThreadDidNotEnd). A thread stuck at its end holds
// the loader's lock, and the program's own exit then waits for it for
// ever: a bounded wait for the thread alone would still leave the suite to
// run into its limit. One at a time.
class Deadline {
 public:
  explicit Deadline(DWORD ms) noexcept;
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

// Says that a thread waited for did not end: the program then cannot end by
// itself.
void ThreadDidNotEnd() noexcept;

std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);
