// The common base of every control: a component with a window, a place in
// its parent, a font and a colour.
//
// A control keeps its values itself until it has a window; the window is
// made when first needed, together with its parent's and its children's.
// Child controls are windows of Windows' own classes ("Button", "Edit"),
// subclassed so their messages pass through the control.
#pragma once

#include <windows.h>

#include <vector>

#include "forms/component.h"
#include "forms/graphics.h"
#include "forms/registry.h"
#include "forms/window_map.h"
#include "runtime/ustring.h"

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = unsigned;  // bit (1 << TAnchorKind)
constexpr TAnchors kDefaultAnchors = (1u << akLeft) | (1u << akTop);

struct TCreateParams {
  const wchar_t* WindowClass = nullptr;
  bool OwnClass = false;  // registered by us with the framework's window procedure
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND Parent = nullptr;  // the parent of a child window, the owner of a form
};

// Takes an exception that escapes a window procedure, from inside the catch
// handler: no C++ exception may unwind through Windows' frames.
class TExceptionHandler {
 public:
  virtual void HandleException(TObject* sender) noexcept = 0;

 protected:
  ~TExceptionHandler() = default;
};
// The application installs itself here. Without a handler such an exception
// is dropped, and the message loop goes on.
void SetWindowExceptionHandler(TExceptionHandler* handler) noexcept;
TExceptionHandler* WindowExceptionHandler() noexcept;

class TWinControl : public TComponent {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  static const TClassInfo Class;

  TWinControl* Parent() const noexcept { return parent_; }
  void SetParent(TWinControl* parent);
  int ControlCount() const noexcept { return static_cast<int>(controls_.size()); }
  TWinControl* Controls(int index) const { return controls_.at(index); }
  // The control at the top of this one's parent chain (a form), or this
  // one when it has no parent.
  TWinControl* TopLevel() noexcept;

  // Relative to the parent's client area; a form's to the screen, its outer
  // window.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

  TAlign Align() const noexcept { return align_; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const noexcept { return anchors_; }
  void SetAnchors(TAnchors anchors) noexcept { anchors_ = anchors; }

  // The control's own font. Changing it ends ParentFont.
  TFont& Font() noexcept { return font_; }
  // The font the window shows: the parent's while ParentFont holds.
  TFont& EffectiveFont() noexcept;
  bool ParentFont() const noexcept { return parent_font_; }
  void SetParentFont(bool value);
  TColor Color() const noexcept { return color_; }
  void SetColor(TColor color);

  int TabOrder() const noexcept { return tab_order_; }
  void SetTabOrder(int order);
  bool TabStop() const noexcept { return tab_stop_; }
  void SetTabStop(bool value);

  // A button's caption, a memo's whole text.
  UnicodeString Text() const;
  void SetText(const UnicodeString& text);

  HWND Handle();
  bool HandleAllocated() const noexcept { return handle_ != nullptr; }
  // The window if it exists, else null: never makes it.
  HWND ExistingHandle() const noexcept { return handle_; }
  void HandleNeeded();
  static TWinControl* FromHandle(HWND window) noexcept;
  // Off, a thread's end is seen by the image's thread-end callback alone, as
  // on systems without fiber-local storage (for the tests).
  static void UseFiberSlot(bool use) noexcept;

  void SetFocus();
  bool Focused() const noexcept;
  // A key the form handles for its focused control before the control sees
  // it (Enter, say). True when the control used it.
  virtual bool HandleDialogKey(WPARAM /*key*/) { return false; }

  // Scales position, size and own font from `d` to `m` pixels per inch,
  // with the children.
  void ScaleBy(int m, int d);

 protected:
  // Where the control is to be, kept while it has no window and handed to
  // the window when it is made.
  struct TBounds {
    int Left, Top, Width, Height;
  };
  TBounds StoredBounds() const noexcept { return {left_, top_, width_, height_}; }
  // Places the window (or the stored bounds) without aligning the parent.
  void MoveWindowTo(int left, int top, int width, int height);
  // The procedure of every window of ours, also of a class we register.
  static LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;
  virtual void CreateParams(TCreateParams& params);
  // After the window exists, before the children get theirs.
  virtual void InitializeWnd() {}
  virtual LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT DefaultHandler(UINT message, WPARAM wparam, LPARAM lparam);
  // A WM_COMMAND notification that this control sent its parent.
  virtual void CommandNotify(WORD /*code*/) {}
  // Places the children: aligned ones by Align, the others by Anchors.
  void AlignControls();
  void SetDefaultColor(TColor color) noexcept { color_ = color; }
  // The area children are placed in, in client coordinates.
  virtual RECT ClientRectangle() const;
  HBRUSH Brush();
  // Called on the top-level control when a control inside it gets the focus,
  // and when one leaves it (is destroyed or moves to another parent).
  virtual void ControlFocused(TWinControl* /*control*/) noexcept {}
  virtual void ControlRemoved(TWinControl* /*control*/) noexcept {}

 private:
  void CreateWnd();
  void Attach(HWND window) noexcept;
  void Detach() noexcept;
  // A thread that ends takes its windows with it; see window_map.cpp.
  static const TThreadEndActions thread_end_actions_;
  void KeepTextOfOwnWindow() noexcept;
  void UpdateTabOrder();
  void FontChanged();
  void RequestAlign();

  TWinControl* parent_ = nullptr;
  std::vector<TWinControl*> controls_;
  HWND handle_ = nullptr;
  WNDPROC default_proc_ = DefWindowProcW;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int client_width_ = -1, client_height_ = -1;  // last seen, for anchors
  TAlign align_ = alNone;
  TAnchors anchors_ = kDefaultAnchors;
  TFont font_;
  bool parent_font_ = true;
  bool applying_parent_font_ = false;
  TColor color_ = clBtnFace;
  HBRUSH brush_ = nullptr;
  int tab_order_ = -1;
  bool tab_stop_ = true;
  UnicodeString text_;
  bool aligning_ = false;
};

extern const TIdentTable kAlignNames;
extern const TIdentTable kAnchorNames;
