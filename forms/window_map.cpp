#include "forms/window_map.h"

#include <unordered_map>

#include "runtime/system_function.h"
#include "runtime/thread_end.h"

namespace {

// Every message the framework dispatches asks this map, often more than
// once (the window's own procedure, the message loop, a parent's
// notification and colour handling), and a window property lives in the
// window manager: under Wine each lookup is a round trip to the server.
// Windows may be made on more than one thread.
class ControlMap {
 public:
  struct Entry {
    TWinControl* control;
    const TThreadEndActions* actions;
    DWORD thread;
  };

  ControlMap() { InitializeCriticalSection(&lock_); }
  void Set(HWND window, const Entry& entry) noexcept {
    EnterCriticalSection(&lock_);
    map_[window] = entry;
    LeaveCriticalSection(&lock_);
  }
  void Remove(HWND window) noexcept {
    EnterCriticalSection(&lock_);
    map_.erase(window);
    LeaveCriticalSection(&lock_);
  }
  TWinControl* ControlOf(HWND window) noexcept {
    EnterCriticalSection(&lock_);
    auto it = map_.find(window);
    TWinControl* control = it == map_.end() ? nullptr : it->second.control;
    LeaveCriticalSection(&lock_);
    return control;
  }
  // Under the map's lock: `visit` must send no message (another thread may
  // wait for the lock inside one).
  void ForEachWindow(void (*visit)(HWND, void*), void* context) noexcept {
    EnterCriticalSection(&lock_);
    for (const auto& entry : map_) visit(entry.first, context);
    LeaveCriticalSection(&lock_);
  }
  // The entries of the windows `thread` made, copied: the actions may
  // remove them.
  std::vector<Entry> OfThread(DWORD thread) noexcept {
    std::vector<Entry> found;
    EnterCriticalSection(&lock_);
    try {
      for (const auto& entry : map_) {
        if (entry.second.thread == thread) found.push_back(entry.second);
      }
    } catch (...) {
      found.clear();  // out of memory: the windows stay known, as before
    }
    LeaveCriticalSection(&lock_);
    return found;
  }

 private:
  CRITICAL_SECTION lock_;
  std::unordered_map<HWND, Entry> map_;
};

// When a thread ends, the system destroys its windows without a message
// reaching their procedures. Two hooks run on the ending thread: the
// callback of a fiber-local slot that the thread's first window set, while
// the windows still exist (also under Wine), and the image's thread-end
// callback, which on Windows comes before the windows go as well, but under
// Wine after. The slot's callback only keeps the controls' state: a library
// can free the slot (FlsFree), and the system then runs the callback at
// once on a thread that goes on, with its windows in use. Only the thread-end
// callback, which nothing but the thread's end runs, lets the controls go,
// keeping their state first as they do on WM_NCDESTROY.
void ThreadEnded() noexcept;

ControlMap& WindowControls() {
  static ControlMap* map = [] {
    auto* made = new ControlMap;  // never destroyed: windows may outlive statics
    // Registered with the map: a thread that ends before the first window
    // has nothing here. Without a place the windows of an ending thread
    // stay known, as without the callback on Wine before the fiber slot.
    RegisterThreadEnd(&ThreadEnded);
    return made;
  }();
  return *map;
}

void ThreadEnded() noexcept {
  for (const ControlMap::Entry& entry : WindowControls().OfThread(GetCurrentThreadId())) {
    entry.actions->KeepState(entry.control);
    entry.actions->Release(entry.control);
  }
}

void WINAPI SlotFreed(PVOID) {
  for (const ControlMap::Entry& entry : WindowControls().OfThread(GetCurrentThreadId())) {
    entry.actions->KeepState(entry.control);
  }
}

bool fiber_slot_used = true;

// A fiber-local slot whose callback the system runs on a thread that ends,
// once the slot holds a value there. Looked up at run time: systems before
// Vista have none, and the image's thread-end callback serves alone there.
class FiberSlot {
 public:
  using Callback = void(WINAPI*)(PVOID);
  explicit FiberSlot(Callback callback)
      : get_(SystemFunction<PVOID(WINAPI*)(DWORD)>("FlsGetValue")),
        set_(SystemFunction<BOOL(WINAPI*)(DWORD, PVOID)>("FlsSetValue")) {
    auto alloc = SystemFunction<DWORD(WINAPI*)(Callback)>("FlsAlloc");
    if (alloc != nullptr && get_ != nullptr && set_ != nullptr) index_ = alloc(callback);
  }
  // Gives the slot a value on the calling thread, so that its callback runs
  // when the thread ends. Cheap once set: the value lives in the thread's
  // own block.
  void FillOnThisThread() const noexcept {
    if (index_ == kNone || !fiber_slot_used || get_(index_) != nullptr) return;
    set_(index_, reinterpret_cast<PVOID>(1));
  }

 private:
  static constexpr DWORD kNone = 0xFFFFFFFF;  // FLS_OUT_OF_INDEXES
  PVOID(WINAPI* get_)(DWORD) = nullptr;
  BOOL(WINAPI* set_)(DWORD, PVOID) = nullptr;
  DWORD index_ = kNone;
};

// Sees to it that the calling thread's end reaches the controls of the
// windows it makes.
void WatchThisThreadsEnd() noexcept {
  static const FiberSlot slot(&SlotFreed);
  slot.FillOnThisThread();
}

}  // namespace

namespace window_map {

void Add(HWND window, TWinControl* control, const TThreadEndActions* actions) noexcept {
  WatchThisThreadsEnd();
  WindowControls().Set(window, {control, actions, GetCurrentThreadId()});
}

void Remove(HWND window) noexcept { WindowControls().Remove(window); }

TWinControl* ControlOf(HWND window) noexcept { return WindowControls().ControlOf(window); }

void UseFiberSlot(bool use) noexcept { fiber_slot_used = use; }

TNotedProcs NoteWindowProcs() {
  // Room made before the map's lock is taken: nothing may fail under it.
  std::size_t count = 0;
  WindowControls().ForEachWindow([](HWND, void* c) { ++*static_cast<std::size_t*>(c); }, &count);
  TNotedProcs noted;
  // Windows made on other threads in the meantime are not noted; the slack
  // keeps that to rare races.
  noted.reserve(count + 16);
  WindowControls().ForEachWindow(
      [](HWND window, void* context) {
        auto& list = *static_cast<TNotedProcs*>(context);
        if (list.size() < list.capacity())
          list.push_back({window, GetWindowLongPtrW(window, GWLP_WNDPROC)});
      },
      &noted);
  return noted;
}

void RestoreWindowProcs(const TNotedProcs& noted) noexcept {
  for (const TNotedProc& entry : noted) {
    // A window gone since, or its handle now another's, is left alone.
    if (ControlOf(entry.window) == nullptr) continue;
    // A procedure set through the other character set reads back as a
    // handle of the system's own, never as the noted one.
    if (GetWindowLongPtrW(entry.window, GWLP_WNDPROC) != entry.proc)
      SetWindowLongPtrW(entry.window, GWLP_WNDPROC, entry.proc);
  }
}

}  // namespace window_map
