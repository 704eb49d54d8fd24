#include "forms/control.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "forms/window_map.h"
#include "runtime/exceptions.h"
#include "runtime/format.h"

namespace {

TExceptionHandler* window_exception_handler = nullptr;

constexpr TIdent kAligns[] = {{L"alNone", alNone}, {L"alTop", alTop},     {L"alBottom", alBottom},
                              {L"alLeft", alLeft}, {L"alRight", alRight}, {L"alClient", alClient}};
constexpr TIdent kAnchorKinds[] = {
    {L"akLeft", akLeft}, {L"akTop", akTop}, {L"akRight", akRight}, {L"akBottom", akBottom}};

template <auto Set, auto Convert = nullptr>
constexpr TPropertyInfo FontProperty(const wchar_t* name) {
  // Reaches the setter through Font(), the control's own font, and not through EffectiveFont,
  // which may belong to a parent.
  return PartProperty<&TWinControl::Font, Set, Convert>(name);
}

// Scales an edge, so that neighbouring controls stay neighbours.
int Scale(int value, int m, int d) { return MulDiv(value, m, d); }

const TPropertyInfo kProperties[] = {
    Property<&TWinControl::SetLeft>(L"Left"),
    Property<&TWinControl::SetTop>(L"Top"),
    Property<&TWinControl::SetWidth>(L"Width"),
    Property<&TWinControl::SetHeight>(L"Height"),
    Property<&TWinControl::SetAlign, IdentOf<kAlignNames>>(L"Align"),
    Property<&TWinControl::SetAnchors, SetOf<kAnchorNames>>(L"Anchors"),
    Property<&TWinControl::SetColor, IntegerOrIdentOf<kColorNames>>(L"Color"),
    FontProperty<&TFont::SetCharset, IntegerOrIdentOf<kCharsetNames>>(L"Font.Charset"),
    FontProperty<&TFont::SetColor, IntegerOrIdentOf<kColorNames>>(L"Font.Color"),
    FontProperty<&TFont::SetHeight>(L"Font.Height"),
    FontProperty<&TFont::SetName>(L"Font.Name"),
    FontProperty<&TFont::SetStyle, SetOf<kFontStyleNames>>(L"Font.Style"),
    Property<&TWinControl::SetParentFont>(L"ParentFont"),
    Property<&TWinControl::SetTabOrder>(L"TabOrder"),
    Property<&TWinControl::SetTabStop>(L"TabStop"),
};

}  // namespace

DEFINE_COMPONENT_CLASS(TWinControl, TComponent, kProperties, false);

void SetWindowExceptionHandler(TExceptionHandler* handler) noexcept {
  window_exception_handler = handler;
}

TExceptionHandler* WindowExceptionHandler() noexcept { return window_exception_handler; }

const TIdentTable kAlignNames = {L"TAlign", kAligns, std::size(kAligns)};
const TIdentTable kAnchorNames = {L"TAnchorKind", kAnchorKinds, std::size(kAnchorKinds)};

TWinControl::TWinControl(TComponent* owner) : TComponent(owner) {
  SetClassType(Class);
  // parent_font_ is cleared before FontChanged runs, so that EffectiveFont already answers with
  // font_ when the window is told.
  font_.OnChange = [this] {
    if (!applying_parent_font_) parent_font_ = false;
    FontChanged();
  };
}

TWinControl::~TWinControl() {
  // TopLevel follows parent_, so the top control must be told while that link still stands.
  if (TWinControl* top = TopLevel(); top != this) top->ControlRemoved(this);
  // Child controls are deleted by their owner, not here. With the link cut, a child that outlives
  // this control does not reach for it in its own destructor.
  for (TWinControl* child : controls_) child->parent_ = nullptr;
  // Windows destroys the child windows along with this one. Their messages still pass through
  // MainWndProc, which stores their text and detaches them.
  if (handle_ != nullptr) DestroyWindow(handle_);
  if (parent_ != nullptr) {
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (brush_ != nullptr) DeleteObject(brush_);
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_ != nullptr) {
    TopLevel()->ControlRemoved(this);
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // The window is not moved to the new parent but destroyed; its text is kept on WM_DESTROY, and
    // the next CreateWnd starts from that and the stored bounds.
    if (handle_ != nullptr) DestroyWindow(handle_);
  }
  parent_ = parent;
  if (parent_ == nullptr) return;
  parent_->controls_.push_back(this);
  if (parent_font_) FontChanged();
  // Under a parent without a window the control only waits in the list: the parent's CreateWnd
  // makes its children's windows too.
  if (parent_->handle_ != nullptr) {
    CreateWnd();
    parent_->UpdateTabOrder();
    parent_->AlignControls();
  }
}

TWinControl* TWinControl::TopLevel() noexcept {
  TWinControl* top = this;
  while (top->parent_ != nullptr) top = top->parent_;
  return top;
}

namespace {

// The window's rectangle in its parent's client coordinates, or on the
// screen for a top-level window.
RECT PlacedRect(HWND window, HWND parent) {
  RECT r;
  GetWindowRect(window, &r);
  if (parent != nullptr) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

int TWinControl::Left() const {
  if (handle_ == nullptr) return left_;
  return PlacedRect(handle_, parent_ != nullptr ? parent_->handle_ : nullptr).left;
}

int TWinControl::Top() const {
  if (handle_ == nullptr) return top_;
  return PlacedRect(handle_, parent_ != nullptr ? parent_->handle_ : nullptr).top;
}

int TWinControl::Width() const {
  if (handle_ == nullptr) return width_;
  RECT r;
  GetWindowRect(handle_, &r);
  return r.right - r.left;
}

int TWinControl::Height() const {
  if (handle_ == nullptr) return height_;
  RECT r;
  GetWindowRect(handle_, &r);
  return r.bottom - r.top;
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  MoveWindowTo(left, top, width, height);
  // An aligned control does not keep all it was given: the parent lays it out again at once. One
  // with alTop keeps its new height, while its position and width come from the parent's area.
  RequestAlign();
}

void TWinControl::MoveWindowTo(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  // Negative sizes become 0: a child 30 wide, anchored left and right, in a parent that shrinks by
  // 50 comes to -20 and is stored as 0. The fields are set even when a window exists, since
  // CreateParams reads them if it is made again.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  if (handle_ != nullptr) {
    SetWindowPos(handle_, nullptr, left_, top_, width_, height_, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TWinControl::SetAlign(TAlign align) {
  align_ = align;
  RequestAlign();
}

void TWinControl::RequestAlign() {
  if (align_ != alNone && parent_ != nullptr) parent_->AlignControls();
}

void TWinControl::AlignControls() {
  // Moving a child can run handlers that ask for this layout again; the nested call returns at
  // once. Done clears the flag on every way out, an exception included.
  if (aligning_) return;
  aligning_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{aligning_};

  RECT area = ClientRectangle();
  const int cw = area.right - area.left, ch = area.bottom - area.top;

  // Unaligned children keep their distance to the anchored edges.
  if (client_width_ >= 0 && (cw != client_width_ || ch != client_height_)) {
    // An example: the client width goes from 300 to 340, so dx is 40. A child anchored left and
    // right grows by 40, one anchored only right moves by 40, and one without akRight stays as it
    // is.
    const int dx = cw - client_width_, dy = ch - client_height_;
    for (TWinControl* c : controls_) {
      if (c->align_ != alNone) continue;
      int l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
      if ((c->anchors_ & (1u << akRight)) != 0) {
        if ((c->anchors_ & (1u << akLeft)) != 0)
          w += dx;
        else
          l += dx;
      }
      if ((c->anchors_ & (1u << akBottom)) != 0) {
        if ((c->anchors_ & (1u << akTop)) != 0)
          h += dy;
        else
          t += dy;
      }
      c->MoveWindowTo(l, t, w, h);
    }
  }
  client_width_ = cw;
  client_height_ = ch;

  // The order of passes decides who gets the corners. In an area of 200 by 100, a top child 20
  // high and a bottom child 10 high take the full width; a left child 50 wide then gets the
  // remaining height of 70, and the client child 150 by 70. Within one pass, children are placed
  // in the order of controls_, the earlier ones nearer the edge.
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TWinControl* c : controls_) {
      if (c->align_ != pass) continue;
      const int w = c->Width(), h = c->Height();
      const int aw = area.right - area.left, ah = area.bottom - area.top;
      switch (pass) {
        case alTop:
          c->MoveWindowTo(area.left, area.top, aw, h);
          area.top += h;
          break;
        case alBottom:
          c->MoveWindowTo(area.left, area.bottom - h, aw, h);
          area.bottom -= h;
          break;
        case alLeft:
          c->MoveWindowTo(area.left, area.top, w, ah);
          area.left += w;
          break;
        case alRight:
          c->MoveWindowTo(area.right - w, area.top, w, ah);
          area.right -= w;
          break;
        default:
          // The area is not reduced here, so several alClient children get the same rectangle.
          c->MoveWindowTo(area.left, area.top, aw, ah);
          break;
      }
    }
  }
}

RECT TWinControl::ClientRectangle() const {
  // Without a window the stored size stands in for the client area, so children can be laid out
  // before any window exists.
  RECT area = {0, 0, width_, height_};
  if (handle_ != nullptr) GetClientRect(handle_, &area);
  return area;
}

TFont& TWinControl::EffectiveFont() noexcept {
  // Climbs until a control has its own font or no parent; a control without a parent uses font_
  // even while parent_font_ is true.
  if (parent_font_ && parent_ != nullptr) return parent_->EffectiveFont();
  return font_;
}

void TWinControl::SetParentFont(bool value) {
  parent_font_ = value;
  FontChanged();
}

void TWinControl::FontChanged() {
  if (handle_ != nullptr) {
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(EffectiveFont().Handle()), TRUE);
  }
  for (TWinControl* c : controls_) {
    // A child with its own font stops the descent: nothing below it can take its font from here.
    if (c->parent_font_) c->FontChanged();
  }
}

void TWinControl::SetColor(TColor color) {
  color_ = color;
  // The cached brush has the old colour. Brush() makes the new one when next asked, usually for
  // the repaint that InvalidateRect causes.
  if (brush_ != nullptr) {
    DeleteObject(brush_);
    brush_ = nullptr;
  }
  if (handle_ != nullptr) InvalidateRect(handle_, nullptr, TRUE);
}

HBRUSH TWinControl::Brush() {
  if (brush_ == nullptr) brush_ = CreateSolidBrush(ColorToRGB(color_));
  return brush_;
}

void TWinControl::SetTabOrder(int order) {
  tab_order_ = order;
  // While the parent has no window the number is only stored, and the parent's CreateWnd does the
  // sorting. That lets a group of controls be given their orders one by one without renumbering in
  // between.
  if (parent_ != nullptr && parent_->handle_ != nullptr) parent_->UpdateTabOrder();
}

void TWinControl::SetTabStop(bool value) {
  tab_stop_ = value;
  if (handle_ != nullptr) {
    LONG_PTR style = GetWindowLongPtrW(handle_, GWL_STYLE);
    style = value ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    SetWindowLongPtrW(handle_, GWL_STYLE, style);
  }
}

void TWinControl::UpdateTabOrder() {
  // Tab order is window order: Windows' own navigation follows it.
  std::stable_sort(controls_.begin(), controls_.end(), [](TWinControl* a, TWinControl* b) {
    // As unsigned, the initial -1 is the largest value, so controls without an order go last, and
    // the stable sort keeps them in the order they were added. Orders 1, -1, 0 sort to 0, 1, -1
    // and are then renumbered 0, 1, 2.
    unsigned ka = static_cast<unsigned>(a->tab_order_), kb = static_cast<unsigned>(b->tab_order_);
    return ka < kb;
  });
  HWND after = HWND_TOP;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    TWinControl* c = controls_[i];
    c->tab_order_ = static_cast<int>(i);
    if (c->handle_ == nullptr) continue;
    // The first window goes to the top and each later one directly behind the one before it.
    // Controls without a window get a number but are skipped here.
    SetWindowPos(c->handle_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = c->handle_;
  }
}

UnicodeString TWinControl::Text() const {
  if (handle_ == nullptr) return text_;
  int length = GetWindowTextLengthW(handle_);
  if (length <= 0) return UnicodeString();
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  int got = GetWindowTextW(handle_, buffer.data(), length + 1);
  // GetWindowTextLengthW may report more than the text really has, so the count actually copied
  // sets the length.
  return UnicodeString(buffer.data(), got);
}

void TWinControl::SetText(const UnicodeString& text) {
  // A window's text ends at its first NUL; without a window it does too.
  text_ =
      static_cast<int>(wcslen(text.c_str())) == text.Length() ? text : UnicodeString(text.c_str());
  if (handle_ != nullptr) SetWindowTextW(handle_, text.c_str());
}

HWND TWinControl::Handle() {
  HandleNeeded();
  return handle_;
}

void TWinControl::HandleNeeded() {
  if (handle_ != nullptr) return;
  if (parent_ != nullptr) {
    // The recursion starts at the topmost control lacking a window, whose CreateWnd makes the
    // whole tree below it. If the parent already had its window, the call changes nothing and the
    // control makes its own below.
    parent_->HandleNeeded();  // makes ours with it
    if (handle_ != nullptr) return;
  }
  CreateWnd();
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.Style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | (tab_stop_ ? WS_TABSTOP : 0);
  params.X = left_;
  params.Y = top_;
  params.Width = width_;
  params.Height = height_;
  // The parent's handle is read, not asked for: HandleNeeded and CreateWnd see to it that the
  // parent's window comes first.
  params.Parent = parent_ != nullptr ? parent_->handle_ : nullptr;
}

void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  HWND window =
      CreateWindowExW(params.ExStyle, params.WindowClass, text_.c_str(), params.Style, params.X,
                      params.Y, params.Width, params.Height, params.Parent, nullptr,
                      GetModuleHandleW(nullptr), params.OwnClass ? this : nullptr);
  if (window == nullptr) {
    throw Exception(L"Cannot create the window of " + Name() + L" (error " +
                    IntToStr(static_cast<int>(GetLastError())) + L")");
  }
  // A window of our own class was attached during CreateWindowExW, when MainWndProc saw
  // WM_NCCREATE. One of Windows' classes is attached here, and before the procedure is swapped,
  // because MainWndProc looks the control up by its window.
  if (!params.OwnClass) {
    Attach(window);
    default_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWndProc)));
  }
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(EffectiveFont().Handle()), FALSE);
  InitializeWnd();
  UpdateTabOrder();  // children are made in tab order
  // Works on a copy, so that a change to controls_ while a child's window is being made does not
  // invalidate the iteration.
  for (TWinControl* c : std::vector<TWinControl*>(controls_)) {
    if (c->handle_ == nullptr) c->CreateWnd();
  }
  UpdateTabOrder();
  // The size last seen may stem from the stored bounds or an earlier window. At -1, AlignControls
  // skips the anchor step and only records the present size, so making the window does not shift
  // the unaligned children.
  client_width_ = -1;
  AlignControls();
}

// At its thread's end a control keeps its text, as on WM_NCDESTROY, and
// lets the window go.
const TThreadEndActions TWinControl::thread_end_actions_ = {
    [](TWinControl* control) noexcept { control->KeepTextOfOwnWindow(); },
    [](TWinControl* control) noexcept { control->Detach(); }};

void TWinControl::Attach(HWND window) noexcept {
  handle_ = window;
  window_map::Add(window, this, &thread_end_actions_);
}

void TWinControl::Detach() noexcept {
  window_map::Remove(handle_);
  // A subclassed window gets its class's procedure back; for our own classes default_proc_ is
  // still DefWindowProcW and nothing was replaced. handle_ is cleared last because both steps
  // before need it.
  if (default_proc_ != DefWindowProcW) {
    SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(default_proc_));
  }
  handle_ = nullptr;
}

void TWinControl::KeepTextOfOwnWindow() noexcept {
  // A window already gone has nothing to read; one of another thread would
  // be read by a message that thread has to answer, and this may run with
  // the loader's lock held.
  if (handle_ == nullptr || GetWindowThreadProcessId(handle_, nullptr) != GetCurrentThreadId()) {
    return;
  }
  try {
    text_ = Text();
  } catch (...) {
    // Out of memory: the window goes without its text.
  }
}

void TWinControl::UseFiberSlot(bool use) noexcept { window_map::UseFiberSlot(use); }

TWinControl* TWinControl::FromHandle(HWND window) noexcept {
  if (window == nullptr) return nullptr;
  return window_map::ControlOf(window);
}

void TWinControl::SetFocus() { ::SetFocus(Handle()); }

bool TWinControl::Focused() const noexcept { return handle_ != nullptr && GetFocus() == handle_; }

void TWinControl::ScaleBy(int m, int d) {
  if (m == d) return;
  // Scales both edges and takes the width from their difference. From 96 to 144, left 5 becomes 8
  // and the right edge 10 becomes 15, so the width is 7. The width 5 scaled by itself would give 8
  // and overlap a neighbour that moved from 10 to 15.
  const int left = Scale(left_, m, d), top = Scale(top_, m, d);
  MoveWindowTo(left, top, Scale(left_ + width_, m, d) - left, Scale(top_ + height_, m, d) - top);
  // A font taken from the parent is scaled where it belongs; scaling it here as well would also
  // end ParentFont.
  if (!parent_font_) font_.SetHeight(MulDiv(font_.Height(), m, d));
  for (TWinControl* c : controls_) c->ScaleBy(m, d);
}

LRESULT TWinControl::DefaultHandler(UINT message, WPARAM wparam, LPARAM lparam) {
  // A window procedure read back from Windows may be a handle instead of an address, so it must be
  // called through CallWindowProcW.
  return CallWindowProcW(default_proc_, handle_, message, wparam, lparam);
}

LRESULT TWinControl::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // For a control's notification lparam holds its window and the high word of wparam the code:
      // a pressed button arrives here with BN_CLICKED and goes on to its CommandNotify. Menu and
      // accelerator commands have a null lparam, find no child and take the default path.
      if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(lparam))) {
        child->CommandNotify(HIWORD(wparam));
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(lparam))) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, ColorToRGB(child->EffectiveFont().Color()));
        SetBkColor(dc, ColorToRGB(child->color_));
        // Windows paints the background with the returned brush but does not take it over; the
        // child keeps it and deletes it itself.
        return reinterpret_cast<LRESULT>(child->Brush());
      }
      break;
    case WM_SIZE:
      if (!controls_.empty()) AlignControls();
      break;
    case WM_SETFOCUS:
      // The message then continues to DefaultHandler, since the control's own class has to react
      // to the focus too.
      if (TWinControl* top = TopLevel(); top != this) top->ControlFocused(this);
      break;
    default:
      break;
  }
  return DefaultHandler(message, wparam, lparam);
}

LRESULT CALLBACK TWinControl::MainWndProc(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept {
  TWinControl* self = FromHandle(window);
  if (self == nullptr && message == WM_NCCREATE) {
    // A window of one of our own classes: its control came as the creation
    // parameter.
    self = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    if (self != nullptr) self->Attach(window);
  }
  // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no control is
  // known yet.
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  LRESULT result = 0;
  // No C++ exception may unwind through Windows' frames: an exception that
  // escapes an event handler ends here, in the handler the application
  // installed, and the message loop goes on.
  try {
    // A window made again later starts with the text this one had.
    if (message == WM_DESTROY) self->text_ = self->Text();
    result = self->WndProc(message, wparam, lparam);
  } catch (...) {
    // The handler runs inside the catch block and can therefore rethrow to learn the type. The
    // message is answered with 0, as the assignment to result did not take place.
    if (window_exception_handler != nullptr) window_exception_handler->HandleException(self);
  }
  // WM_NCDESTROY is the last message a window gets. Detaching only after WndProc leaves handle_
  // and default_proc_ valid for DefaultHandler, and it happens even when WndProc threw.
  if (message == WM_NCDESTROY) self->Detach();
  return result;
}
