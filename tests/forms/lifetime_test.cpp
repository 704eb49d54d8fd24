// Windows that go away while their controls live on: the window->control
// map forgets them, the controls know they have no window, and a memo keeps
// the lines added meanwhile. And the map used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iterator>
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
  if (!ended) ThreadDidNotEnd();
  return ended;
}

enum class Gone {
  ThreadEnds,
  ThreadEndsWithoutFiberSlot,
  DestroyedFromOutside,
  ControlDeletedFirst
};

TEST(WindowGone, TheMapForgetsItAndTheControlKnows) {
  const Deadline deadline(90000);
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
  const Deadline deadline(90000);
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

// Threads that end with their windows while others make and destroy
// theirs, and a thread that looks up the very windows being destroyed. At a
// thread's end the map is read for the windows that thread made, and their
// entries are removed, while the other threads' windows are entered,
// removed and looked up: without the map's lock on the read or on the
// removal the map is corrupted (a crash, a hang, a window found under
// another control, or a control of an ended thread that keeps a window that
// is gone). A race is not caught on every run.
constexpr int kMadePerForm = 7;  // the form and six controls

// One form of a destroying thread, written once and then published to the
// looker, which may still read it after the form is gone.
struct Made {
  HWND windows[kMadePerForm];
  const TWinControl* controls[kMadePerForm];
};

struct Destroyer {
  std::vector<Made> made = std::vector<Made>(2000);
  std::atomic<int> last{-1};  // the newest record the looker may read
};

struct Traffic {
  Destroyer destroyers[3];
  std::vector<HWND> kept_windows;  // made on the main thread, never destroyed
  std::vector<TWinControl*> kept_controls;
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};      // a look-up that named another control
  std::atomic<long> lost{0};       // a kept window not found
  std::atomic<long> lingering{0};  // a destroyed window still in the map
  std::atomic<long> looked{0};
  std::atomic<int> failed{0};
  std::wstring first_error;  // written by the first failure only
};

struct DestroyerAt {
  Traffic* traffic;
  Destroyer* destroyer;
};

DWORD WINAPI MakeAndDestroyWhileLookedAt(void* p) {
  Traffic& traffic = *static_cast<DestroyerAt*>(p)->traffic;
  Destroyer& d = *static_cast<DestroyerAt*>(p)->destroyer;
  for (int i = 0; i < static_cast<int>(d.made.size()) && !traffic.stop.load(); ++i) {
    try {
      std::unique_ptr<TForm> form(new TForm(nullptr));
      std::vector<TWinControl*> controls = {form.get()};
      for (int k = 1; k < kMadePerForm; ++k) {
        TWinControl* c = k % 2 == 0 ? static_cast<TWinControl*>(new TButton(form.get()))
                                    : static_cast<TWinControl*>(new TMemo(form.get()));
        c->SetParent(form.get());
        controls.push_back(c);
      }
      Made& made = d.made[static_cast<std::size_t>(i)];
      for (int k = 0; k < kMadePerForm; ++k) {
        made.windows[k] = controls[static_cast<std::size_t>(k)]->Handle();
        made.controls[k] = controls[static_cast<std::size_t>(k)];
      }
      d.last.store(i, std::memory_order_release);
      form.reset();
      for (HWND gone : made.windows) {
        if (TWinControl::FromHandle(gone) != nullptr) ++traffic.lingering;
      }
    } catch (const Exception& e) {
      if (traffic.failed++ == 0) traffic.first_error = e.Message().c_str();
    }
  }
  return 0;
}

DWORD WINAPI LookAtWindowsBeingDestroyed(void* p) {
  auto& traffic = *static_cast<Traffic*>(p);
  while (!traffic.stop.load()) {
    for (const Destroyer& d : traffic.destroyers) {
      const int last = d.last.load(std::memory_order_acquire);
      if (last < 0) continue;
      const Made& made = d.made[static_cast<std::size_t>(last)];
      // Its own control while the window lives, none once it is gone.
      for (int k = 0; k < kMadePerForm; ++k) {
        const TWinControl* found = TWinControl::FromHandle(made.windows[k]);
        if (found != nullptr && found != made.controls[k]) ++traffic.wrong;
      }
    }
    for (std::size_t k = 0; k < traffic.kept_windows.size(); ++k) {
      const TWinControl* found = TWinControl::FromHandle(traffic.kept_windows[k]);
      if (found == nullptr) {
        ++traffic.lost;
      } else if (found != traffic.kept_controls[k]) {
        ++traffic.wrong;
      }
    }
    ++traffic.looked;
  }
  return 0;
}

// A form whose windows a thread makes; the thread then ends with them.
struct Ending {
  TForm* form;
  std::vector<HWND> windows;
  bool found_own = false;
};

DWORD WINAPI MakeWindowsAndEndWithThem(void* p) {
  auto* e = static_cast<Ending*>(p);
  try {
    e->windows.push_back(e->form->Handle());  // the children's with it
    bool own = TWinControl::FromHandle(e->windows[0]) == e->form;
    for (int k = 0; k < e->form->ControlCount(); ++k) {
      TWinControl* c = e->form->Controls(k);
      e->windows.push_back(c->ExistingHandle());
      own = own && c->HandleAllocated() && TWinControl::FromHandle(c->ExistingHandle()) == c;
    }
    e->found_own = own;
  } catch (const Exception&) {
    // found_own stays false
  }
  return 0;
}

TEST(ControlMap, ThreadsEndWithTheirWindowsWhileOthersMakeAndDestroyTheirs) {
  const Deadline deadline(90000);
  Traffic traffic;
  TForm kept(nullptr);
  for (int k = 0; k < 16; ++k) {
    auto* button = new TButton(&kept);
    button->SetParent(&kept);
    traffic.kept_controls.push_back(button);
  }
  for (TWinControl* c : traffic.kept_controls) traffic.kept_windows.push_back(c->Handle());

  std::vector<HANDLE> others;
  DestroyerAt at[std::size(traffic.destroyers)];
  for (std::size_t i = 0; i < std::size(traffic.destroyers); ++i) {
    at[i] = {&traffic, &traffic.destroyers[i]};
    others.push_back(CreateThread(nullptr, 0, &MakeAndDestroyWhileLookedAt, &at[i], 0, nullptr));
  }
  others.push_back(CreateThread(nullptr, 0, &LookAtWindowsBeingDestroyed, &traffic, 0, nullptr));

  int ended = 0, kept_a_window = 0, still_mapped = 0, not_found_on_thread = 0, not_ended = 0;
  for (int wave = 0; wave < 10; ++wave) {
    std::vector<std::unique_ptr<TForm>> forms;
    std::vector<Ending> endings;
    for (int i = 0; i < 4; ++i) {
      forms.emplace_back(new TForm(nullptr));
      for (int k = 0; k < 4; ++k) (new TButton(forms.back().get()))->SetParent(forms.back().get());
      endings.push_back({forms.back().get(), {}, false});
    }
    std::vector<HANDLE> threads;
    for (Ending& e : endings) {
      threads.push_back(CreateThread(nullptr, 0, &MakeWindowsAndEndWithThem, &e, 0, nullptr));
    }
    for (HANDLE t : threads) {
      if (t == nullptr || !Join(t)) ++not_ended;
    }
    for (const Ending& e : endings) {
      ++ended;
      if (!e.found_own) ++not_found_on_thread;
      if (e.form->HandleAllocated()) ++kept_a_window;
      for (int k = 0; k < e.form->ControlCount(); ++k) {
        if (e.form->Controls(k)->HandleAllocated()) ++kept_a_window;
      }
      for (HWND gone : e.windows) {
        if (TWinControl::FromHandle(gone) != nullptr) ++still_mapped;
      }
    }
  }
  traffic.stop = true;
  for (HANDLE t : others) {
    if (t == nullptr || !Join(t)) ++not_ended;
  }

  EXPECT_EQ(not_ended, 0) << "threads that could not start or did not end";
  EXPECT_EQ(not_found_on_thread, 0) << "ending threads that did not find their own controls";
  EXPECT_EQ(kept_a_window, 0) << "controls of " << ended << " ended threads that kept a window";
  EXPECT_EQ(still_mapped, 0) << "windows of ended threads still in the map";
  EXPECT_EQ(traffic.failed.load(), 0) << "a control could not be made: " << traffic.first_error;
  EXPECT_EQ(traffic.wrong.load(), 0)
      << "look-ups that named another control, of " << traffic.looked.load() << " rounds";
  EXPECT_EQ(traffic.lost.load(), 0) << "look-ups that missed a window nothing destroys";
  EXPECT_EQ(traffic.lingering.load(), 0) << "destroyed windows still in the map";
  // The others' windows are intact.
  for (std::size_t k = 0; k < traffic.kept_windows.size(); ++k) {
    EXPECT_TRUE(IsWindow(traffic.kept_windows[k]));
    EXPECT_EQ(TWinControl::FromHandle(traffic.kept_windows[k]), traffic.kept_controls[k]);
  }
  EXPECT_EQ(TWinControl::FromHandle(Form1->Handle()), Form1);
  EXPECT_EQ(TWinControl::FromHandle(Form1->Memo1->Handle()), Form1->Memo1);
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
  const Deadline deadline(90000);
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
    const bool stopped = WaitForSingleObject(t, 10000) == WAIT_OBJECT_0;
    if (!stopped) ThreadDidNotEnd();
    EXPECT_TRUE(stopped) << "a look-up thread did not stop";
    CloseHandle(t);
  }
  std::printf("%d rounds of 300 windows made and destroyed in %lu ms, %ld look-ups\n", rounds,
              GetTickCount() - start, hammer.lookups.load());
  EXPECT_EQ(hammer.wrong.load(), 0) << "look-ups that missed their control";
}

}  // namespace
