// Windows that go away while their controls live on: the window->control
// map forgets them, the controls know they have no window, and a memo keeps
// the lines added meanwhile. And the map used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "forms/button.h"
#include "forms/memo.h"
#include "test_app.h"

namespace {

struct Windows {
  HWND form = nullptr, button = nullptr, memo = nullptr;
};

struct OnThread {
  TForm1* form;
  Windows made;
};

// Makes the form's windows on a thread of their own, adds a line there and
// ends.
DWORD WINAPI MakeWindowsAndEnd(void* p) {
  auto* t = static_cast<OnThread*>(p);
  t->made = {t->form->Handle(), t->form->Button1->Handle(), t->form->Memo1->Handle()};
  t->form->Memo1->Lines->Add(L"made on the thread");
  return 0;
}

// Waits for `thread` while this thread handles its messages: windows made
// there are owned by the main form.
bool Join(HANDLE thread) {
  const bool ended =
      PumpUntil([thread] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 60000);
  CloseHandle(thread);
  return ended;
}

enum class Gone {
  ThreadEnds,
  ThreadEndsWithoutFiberSlot,
  DestroyedFromOutside,
  ControlDeletedFirst
};

TEST(WindowGone, TheMapForgetsItAndTheControlKnows) {
  struct Row {
    Gone how;
    const char* what;
    const wchar_t* kept;  // the memo's text after one more Add, without a window
  };
  const Row rows[] = {
      {Gone::ThreadEnds, "the thread that made the windows ends",
       L"Memo1\r\nmade on the thread\r\nadded without a window\r\n"},
      // Wine destroys the windows before the image's thread callback runs:
      // the line added on the thread goes with its window, and the memo
      // keeps the text it had before it had one.
      {Gone::ThreadEndsWithoutFiberSlot, "the thread ends on a system without fiber-local storage",
       L"Memo1\r\nadded without a window\r\n"},
      {Gone::DestroyedFromOutside, "the form's window is destroyed from outside",
       L"Memo1\r\nadded without a window\r\n"},
      {Gone::ControlDeletedFirst, "the memo is deleted before its window goes", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<TForm1> form(TForm::Create<TForm1>(Application));
    Windows w;
    switch (row.how) {
      case Gone::ThreadEnds:
      case Gone::ThreadEndsWithoutFiberSlot: {
        OnThread t{form.get(), {}};
        const HWND main_form = Form1->Handle(), main_memo = Form1->Memo1->Handle();
        TWinControl::UseFiberSlot(row.how == Gone::ThreadEnds);
        HANDLE thread = CreateThread(nullptr, 0, &MakeWindowsAndEnd, &t, 0, nullptr);
        ASSERT_NE(thread, nullptr) << "CreateThread failed, error " << GetLastError();
        const bool ended = Join(thread);
        TWinControl::UseFiberSlot(true);
        ASSERT_TRUE(ended) << "the thread did not end";
        w = t.made;
        // Only its own: the main form, made on this thread, is still ours.
        EXPECT_EQ(TWinControl::FromHandle(main_form), Form1);
        EXPECT_EQ(TWinControl::FromHandle(main_memo), Form1->Memo1);
        break;
      }
      case Gone::DestroyedFromOutside:
        w = {form->Handle(), form->Button1->Handle(), form->Memo1->Handle()};
        ASSERT_EQ(TWinControl::FromHandle(w.memo), form->Memo1);
        ASSERT_TRUE(DestroyWindow(w.form));
        break;
      case Gone::ControlDeletedFirst:
        w = {form->Handle(), form->Button1->Handle(), form->Memo1->Handle()};
        ASSERT_EQ(TWinControl::FromHandle(w.memo), form->Memo1);
        delete form->Memo1;
        form->Memo1 = nullptr;
        EXPECT_FALSE(IsWindow(w.memo));
        EXPECT_EQ(TWinControl::FromHandle(w.memo), nullptr);
        // The rest of the form is untouched.
        EXPECT_EQ(TWinControl::FromHandle(w.form), form.get());
        EXPECT_EQ(TWinControl::FromHandle(w.button), form->Button1);
        EXPECT_TRUE(form->Button1->HandleAllocated());
        continue;
    }
    ASSERT_NE(w.memo, nullptr);
    for (HWND gone : {w.form, w.button, w.memo}) {
      EXPECT_FALSE(IsWindow(gone)) << "the window is still there";
      EXPECT_EQ(TWinControl::FromHandle(gone), nullptr);
    }
    EXPECT_FALSE(form->HandleAllocated());
    EXPECT_FALSE(form->Button1->HandleAllocated());
    EXPECT_FALSE(form->Memo1->HandleAllocated());

    // Without a window the lines are kept, and a new window shows them.
    form->Memo1->Lines->Add(L"added without a window");
    EXPECT_EQ(std::wstring(form->Memo1->Text().c_str()), row.kept);
    HWND memo = form->Memo1->Handle();
    ASSERT_TRUE(IsWindow(memo));
    EXPECT_EQ(TWinControl::FromHandle(memo), form->Memo1);
    EXPECT_EQ(WindowText(memo), row.kept);
    EXPECT_EQ(GetWindowThreadProcessId(memo, nullptr), GetCurrentThreadId());
  }
}

// Four threads make and destroy forms with two controls each while every
// window is looked up: without the map's lock this corrupts the map (a
// crash, or a window found under another control). It cannot catch that on
// every run; the counts keep it short.
struct Churn {
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::wstring first_error;  // written by the first failure only
};

DWORD WINAPI MakeAndDestroy(void* p) {
  auto* churn = static_cast<Churn*>(p);
  for (int i = 0; i < 25; ++i) {
    try {
      std::unique_ptr<TForm> form(new TForm(nullptr));
      std::vector<TWinControl*> controls = {form.get()};
      for (int k = 0; k < 8; ++k) {
        TWinControl* c = k % 2 == 0 ? static_cast<TWinControl*>(new TButton(form.get()))
                                    : static_cast<TWinControl*>(new TMemo(form.get()));
        c->SetParent(form.get());
        controls.push_back(c);
      }
      std::vector<HWND> windows;
      for (TWinControl* c : controls) windows.push_back(c->Handle());
      // Look-ups while the other threads add and remove windows.
      for (int round = 0; round < 200; ++round) {
        for (std::size_t k = 0; k < windows.size(); ++k) {
          if (TWinControl::FromHandle(windows[k]) != controls[k]) ++churn->wrong;
        }
      }
      form.reset();
      for (HWND gone : windows) {
        if (TWinControl::FromHandle(gone) != nullptr) ++churn->wrong;
      }
    } catch (const Exception& e) {
      if (churn->failed++ == 0) churn->first_error = e.Message().c_str();
    }
  }
  return 0;
}

TEST(ControlMap, ControlsMadeAndDestroyedOnFourThreadsAtOnce) {
  // The first button and edit of the process make Wine load the common
  // controls' classes; threads that race that first load can find the class
  // not there yet (error 1411), which is not what this test looks at. A
  // program makes its first window on its main thread, as here.
  {
    TForm first(nullptr);
    TButton* button = new TButton(&first);
    button->SetParent(&first);
    TMemo* memo = new TMemo(&first);
    memo->SetParent(&first);
    ASSERT_TRUE(IsWindow(button->Handle()) && IsWindow(memo->Handle()));
  }
  Churn churn;
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) {
    HANDLE t = CreateThread(nullptr, 0, &MakeAndDestroy, &churn, 0, nullptr);
    ASSERT_NE(t, nullptr) << "CreateThread failed, error " << GetLastError();
    threads.push_back(t);
  }
  for (HANDLE t : threads) EXPECT_TRUE(Join(t)) << "a thread did not end";
  EXPECT_EQ(churn.failed.load(), 0) << "a control could not be made: " << churn.first_error;
  EXPECT_EQ(churn.wrong.load(), 0) << "lookups that named the wrong control";
}

// Look-ups hammered from three threads while this one makes windows enough
// to make the map grow several times over and then destroys them: a
// look-up without the map's lock meets buckets being moved and entries
// being freed (a crash, or a window not found).
struct Hammer {
  std::vector<HWND> windows;
  std::vector<TWinControl*> controls;
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};
  std::atomic<long> lookups{0};
};

DWORD WINAPI LookUpUntilStopped(void* p) {
  auto* hammer = static_cast<Hammer*>(p);
  long done = 0;
  while (!hammer->stop.load()) {
    for (std::size_t k = 0; k < hammer->windows.size(); ++k, ++done) {
      if (TWinControl::FromHandle(hammer->windows[k]) != hammer->controls[k]) ++hammer->wrong;
    }
  }
  hammer->lookups += done;
  return 0;
}

TEST(ControlMap, LookUpsHammeredWhileTheMapGrowsAndShrinks) {
  TForm known(nullptr);
  Hammer hammer;
  for (int k = 0; k < 8; ++k) {
    auto* button = new TButton(&known);
    button->SetParent(&known);
    hammer.controls.push_back(button);
  }
  for (TWinControl* c : hammer.controls) hammer.windows.push_back(c->Handle());
  std::vector<HANDLE> threads;
  for (int i = 0; i < 3; ++i) {
    HANDLE t = CreateThread(nullptr, 0, &LookUpUntilStopped, &hammer, 0, nullptr);
    ASSERT_NE(t, nullptr) << "CreateThread failed, error " << GetLastError();
    threads.push_back(t);
  }
  int rounds = 0;
  const DWORD start = GetTickCount();
  for (; rounds < 20 && GetTickCount() - start < 2000; ++rounds) {
    std::vector<std::unique_ptr<TForm>> forms;
    for (int i = 0; i < 300; ++i) {
      forms.emplace_back(new TForm(nullptr));
      forms.back()->HandleNeeded();
    }
  }
  hammer.stop = true;
  for (HANDLE t : threads) {
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0) << "a look-up thread did not stop";
    CloseHandle(t);
  }
  std::printf("%d rounds of 300 windows made and destroyed in %lu ms, %ld look-ups\n", rounds,
              GetTickCount() - start, hammer.lookups.load());
  EXPECT_EQ(hammer.wrong.load(), 0) << "look-ups that missed their control";
}

}  // namespace
