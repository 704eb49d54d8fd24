// Which control each of the framework's windows belongs to, which thread
// made it, and what becomes of the controls when that thread ends.
//
// Below the controls: it knows a control only as a pointer, and what the
// control does at its thread's end only through the actions it entered its
// window with.
#pragma once

#include <windows.h>

#include <vector>

class TWinControl;

// What the control of a window does when the thread that made the window
// ends (see window_map.cpp for when each runs). Both run on the ending
// thread, possibly with the loader's lock held.
struct TThreadEndActions {
  // The windows still exist: keep what is read from them.
  void (*KeepState)(TWinControl* control) noexcept;
  // The windows go: let go of the window (remove it from the map).
  void (*Release)(TWinControl* control) noexcept;
};

namespace window_map {

// Enters `window` as `control`'s, owned by the calling thread, and sees to
// it that the thread's end reaches `actions` (which must outlive the
// entry). Out of memory here ends the program: a window whose control
// cannot be found would lose every message the control should handle.
void Add(HWND window, TWinControl* control, const TThreadEndActions* actions) noexcept;
void Remove(HWND window) noexcept;
// Null for a window not in the map.
TWinControl* ControlOf(HWND window) noexcept;

// Each of the map's windows with the procedure it had when noted.
struct TNotedProc {
  HWND window;
  LONG_PTR proc;
};
using TNotedProcs = std::vector<TNotedProc>;
// The procedure of every window in the map, noted before foreign code runs
// that may subclass one: a library, whose procedure (or thunk, or helper
// library's procedure) would outlive its release.
TNotedProcs NoteWindowProcs();
// Every noted window still in the map whose procedure changed since gets
// the noted one back, through the wide call as the framework sets them, so
// no message reaches code that is gone, nor passes through another
// character set's procedure. What a subclass chained to is dropped with it.
void RestoreWindowProcs(const TNotedProcs& noted) noexcept;

// Off, a thread's end is seen by the image's thread callback alone, as on
// systems without fiber-local storage (for the tests).
void UseFiberSlot(bool use) noexcept;

}  // namespace window_map
