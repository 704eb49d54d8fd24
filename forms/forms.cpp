/*
 * Builds a top-level window from its form stream and handles its size, placing, focus and closing.
 * The stream is decoded and applied first, then the result is scaled from the design resolution to
 * the screen's. Until a window handle exists the client size comes from stored fields; afterwards
 * it is read from the window. The control hooks keep active_control_ current, and showing or
 * activating the form gives the focus back to it. Main form, icons and termination go through one
 * installed host, which may be null.
 */
#include "forms/forms.h"

#include <algorithm>
#include <iterator>

#include "forms/form_loader.h"

namespace {

// Not owned. Forms use it as late as their destructors, so a host must outlive them or be replaced
// with null first.
TFormHost* form_host = nullptr;

constexpr TIdent kPositions[] = {{L"poDesigned", poDesigned},
                                 {L"poScreenCenter", poScreenCenter},
                                 {L"poMainFormCenter", poMainFormCenter}};

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// What the frame adds to the client area.
SIZE Frame() {
  // An empty client rectangle grows to the bare frame: left and top go negative, so the
  // differences are the total width and height added.
  RECT r = {0, 0, 0, 0};
  AdjustWindowRectEx(&r, kFormStyle, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

// A form's Width and Height are its outer size.
int ClientWidthOf(const TStreamValue& value) { return IntegerValue(value) - Frame().cx; }
// With a frame 39 pixels high, a Height of 239 becomes a client height of 200.
int ClientHeightOf(const TStreamValue& value) { return IntegerValue(value) - Frame().cy; }

// Width and Height end in the same setters as ClientWidth and ClientHeight, so if a stream holds
// both, the later one wins.
const TPropertyInfo kProperties[] = {
    Property<&TForm::SetCaption>(L"Caption"),
    Property<&TForm::SetClientWidth>(L"ClientWidth"),
    Property<&TForm::SetClientHeight>(L"ClientHeight"),
    Property<&TForm::SetClientWidth, ClientWidthOf>(L"Width"),
    Property<&TForm::SetClientHeight, ClientHeightOf>(L"Height"),
    Property<&TForm::SetOldCreateOrder>(L"OldCreateOrder"),
    Property<&TForm::SetPosition, IdentOf<kPositionNames>>(L"Position"),
    Property<&TForm::SetPixelsPerInch>(L"PixelsPerInch"),
    Property<&TForm::SetTextHeight>(L"TextHeight"),
};

}  // namespace

const TIdentTable kPositionNames = {L"TPosition", kPositions, std::size(kPositions)};

DEFINE_COMPONENT_CLASS(TForm, TWinControl, kProperties, true);

void SetFormHost(TFormHost* host) noexcept { form_host = host; }

TFormHost* FormHost() noexcept { return form_host; }

TForm* GetParentForm(TWinControl* control) noexcept {
  return control != nullptr ? dynamic_cast<TForm*>(control->TopLevel()) : nullptr;
}

int ScreenPixelsPerInch() noexcept {
  HDC dc = GetDC(nullptr);
  int ppi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return ppi > 0 ? ppi : 96;
}

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  SetClassType(Class);
  SetDefaultColor(clBtnFace);
  SetClientWidth(300);
  SetClientHeight(200);
}

TForm::~TForm() {
  // The controls go first, while the form is still whole.
  DestroyComponents();
  if (form_host != nullptr) form_host->FormDestroyed(this);
}

void TForm::ReadFromResource(const TPublishedTable& published) {
  HMODULE module = GetModuleHandleW(nullptr);
  // Resource names are upper case: TForm1's is TFORM1.
  wchar_t name[256] = {};
  // At most 255 characters go into a zeroed buffer of 256, so the name stays terminated even when
  // it is cut.
  wcsncpy(name, published.ClassName, 255);
  CharUpperW(name);
  HRSRC info = FindResourceW(module, name, reinterpret_cast<LPCWSTR>(RT_RCDATA));
  HGLOBAL loaded = info != nullptr ? LoadResource(module, info) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    throw EReadError(UnicodeString(L"The form resource ") + name + L" of " + published.ClassName +
                     L" is missing");
  }
  // Resource memory belongs to the module and stays mapped with it, so nothing is freed here.
  ReadFromStream(published, data, SizeofResource(module, info), name);
}

void TForm::ReadFromStream(const TPublishedTable& published, const void* data, std::size_t size,
                           const UnicodeString& source) {
  SetClassType(Class, published.ClassName);
  ApplyFormStream(*this, published, ReadFormStream(data, size, source));
  // Has to follow the whole stream: PixelsPerInch may come from it, and the sizes are in design
  // pixels until this point.
  ScaleToScreen();
}

void TForm::ScaleToScreen() {
  const int m = ScreenPixelsPerInch(), d = pixels_per_inch_;
  if (m == d || d <= 0) return;
  // From 96 to 120 pixels per inch, a client width of 300 becomes 300 * 120 / 96 = 375. MulDiv
  // rounds to the nearest integer.
  SetClientWidth(MulDiv(ClientWidth(), m, d));
  SetClientHeight(MulDiv(ClientHeight(), m, d));
  Font().SetHeight(MulDiv(Font().Height(), m, d));
  for (int i = 0; i < ControlCount(); ++i) Controls(i)->ScaleBy(m, d);
  // Recording the new resolution makes a second call return early instead of scaling again.
  pixels_per_inch_ = m;
  AlignControls();
}

SIZE TForm::FrameSize() const { return Frame(); }

int TForm::ClientWidth() const {
  // The stored width is what was last asked for and does not follow the user's resizing, so it
  // answers only while there is no window.
  if (!HandleAllocated()) return client_width_;
  RECT r;
  GetClientRect(ExistingHandle(), &r);
  return r.right;
}

int TForm::ClientHeight() const {
  if (!HandleAllocated()) return client_height_;
  RECT r;
  GetClientRect(ExistingHandle(), &r);
  return r.bottom;
}

void TForm::SetClientWidth(int width) {
  // MoveWindowTo takes the outer size, so the frame is added to the client width. A live window is
  // measured; before that the frame is computed from the style.
  const int extra = HandleAllocated() ? Width() - ClientWidth() : FrameSize().cx;
  client_width_ = width;
  MoveWindowTo(Left(), Top(), width + extra, Height());
}

void TForm::SetClientHeight(int height) {
  const int extra = HandleAllocated() ? Height() - ClientHeight() : FrameSize().cy;
  client_height_ = height;
  MoveWindowTo(Left(), Top(), Width(), height + extra);
}

RECT TForm::ClientRectangle() const { return {0, 0, ClientWidth(), ClientHeight()}; }

void TForm::RegisterWindowClass() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(instance, ClassName(), &wc)) return;
  // No background brush is given, because WndProc fills the client area itself on WM_ERASEBKGND.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &MainWndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  if (form_host != nullptr) {
    wc.hIcon = form_host->Icon(false);
    wc.hIconSm = form_host->Icon(true);
  }
  wc.lpszClassName = ClassName();
  // Another thread may have registered it since the look-up.
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw Exception(UnicodeString(L"Cannot register the window class ") + ClassName());
  }
}

void TForm::CreateParams(TCreateParams& params) {
  RegisterWindowClass();
  params.WindowClass = ClassName();
  params.OwnClass = true;
  params.Style = kFormStyle;
  const TBounds bounds = StoredBounds();
  params.X = bounds.Left;
  params.Y = bounds.Top;
  params.Width = bounds.Width;
  params.Height = bounds.Height;
  TForm* main = form_host != nullptr ? form_host->MainForm() : nullptr;
  if (main == nullptr || main == this) {
    // No owner: the form has a taskbar button of its own.
    if (form_host != nullptr && form_host->MainFormHasTaskBarButton()) {
      params.ExStyle |= WS_EX_APPWINDOW;
    }
  } else {
    // The style has no WS_CHILD, so Windows takes this handle as the owner: the form stays above
    // the main form and is hidden when that one is minimised.
    params.Parent = main->Handle();
  }
}

void TForm::InitializeWnd() {
  // Frames differ between systems and themes: make the client area the one
  // asked for.
  RECT r;
  GetClientRect(ExistingHandle(), &r);
  // If 300 was asked for and the window gives 296, dw is 4 and the outer width grows by that much.
  const int dw = client_width_ - r.right, dh = client_height_ - r.bottom;
  if (dw != 0 || dh != 0) {
    const TBounds bounds = StoredBounds();
    MoveWindowTo(bounds.Left, bounds.Top, bounds.Width + dw, bounds.Height + dh);
  }
  if (form_host != nullptr) {
    // The class keeps the icons it was registered with, possibly before a host was installed, so
    // each window is given them as well.
    SendMessageW(ExistingHandle(), WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(form_host->Icon(false)));
    SendMessageW(ExistingHandle(), WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(form_host->Icon(true)));
  }
}

void TForm::Show() {
  HandleNeeded();
  // Only the first show places the form; later ones leave it where the user moved it.
  if (!shown_) {
    shown_ = true;
    PlaceOnFirstShow();
  }
  ShowWindow(ExistingHandle(), SW_SHOWNORMAL);
  // Activation during ShowWindow may already have put the focus on a child, which is then left
  // alone.
  if (!IsChild(ExistingHandle(), GetFocus())) FocusActiveControl();
}

void TForm::Hide() {
  if (HandleAllocated()) ShowWindow(ExistingHandle(), SW_HIDE);
}

bool TForm::Visible() const noexcept {
  return HandleAllocated() && IsWindowVisible(ExistingHandle());
}

// The window and the object survive, so a form closed this way can be shown again.
void TForm::Close() {
  Hide();
  if (form_host != nullptr && form_host->MainForm() == this) form_host->Terminate();
}

void TForm::PlaceOnFirstShow() {
  RECT r;
  GetWindowRect(ExistingHandle(), &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  int x = r.left, y = r.top;
  TForm* main = form_host != nullptr ? form_host->MainForm() : nullptr;
  switch (position_) {
    case poDesigned:
      return;
    case poMainFormCenter:
      if (main != nullptr && main != this && main->HandleAllocated()) {
        RECT m;
        GetWindowRect(main->ExistingHandle(), &m);
        // For a main form from 100 to 900 and a width of 300, x is 100 + (800 - 300) / 2 = 350.
        x = m.left + (m.right - m.left - w) / 2;
        y = m.top + (m.bottom - m.top - h) / 2;
        break;
      }
      // The main form itself is centred on the screen.
      [[fallthrough]];
    case poScreenCenter:
      x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
      y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
      break;
  }
  // Centring a form larger than its reference can give a position off the desktop. The limit is
  // the virtual screen's origin, which is negative when a monitor lies left of or above the
  // primary one.
  x = std::max(x, GetSystemMetrics(SM_XVIRTUALSCREEN));
  y = std::max(y, GetSystemMetrics(SM_YVIRTUALSCREEN));
  MoveWindowTo(x, y, w, h);
}

void TForm::SetActiveControl(TWinControl* control) {
  active_control_ = control;
  // Before the form is visible the control is only remembered, and Show focuses it later.
  if (control != nullptr && Visible()) control->SetFocus();
}

void TForm::FocusActiveControl() {
  TWinControl* target = active_control_;
  // The remembered control may have been hidden or disabled since. The first control in tab order
  // then stands in, and failing that the form's own window takes the focus.
  if (target == nullptr || !target->HandleAllocated() ||
      !IsWindowVisible(target->ExistingHandle()) || !IsWindowEnabled(target->ExistingHandle())) {
    target = FromHandle(GetNextDlgTabItem(ExistingHandle(), nullptr, FALSE));
  }
  ::SetFocus(target != nullptr ? target->ExistingHandle() : ExistingHandle());
}

void TForm::SelectNext(TWinControl* current, bool forward) {
  HWND from = current != nullptr && current != this ? current->Handle() : nullptr;
  HWND next = GetNextDlgTabItem(Handle(), from, forward ? FALSE : TRUE);
  if (next != nullptr) ::SetFocus(next);
}

bool TForm::DialogKey(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  // A negative key state means the key is down. Combinations with Ctrl or Alt are left to normal
  // dispatch.
  if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
  TWinControl* control = FromHandle(message.hwnd);
  if (control == nullptr || control->TopLevel() != this) return false;
  if (message.wParam == VK_TAB) {
    // Asked without the message: with it an edit control takes the form for
    // a dialog box, and Escape would close the form.
    if ((SendMessageW(message.hwnd, WM_GETDLGCODE, VK_TAB, 0) & DLGC_WANTTAB) != 0) return false;
    SelectNext(control, GetKeyState(VK_SHIFT) >= 0);
    return true;
  }
  return control->HandleDialogKey(message.wParam);
}

void TForm::ControlFocused(TWinControl* control) noexcept { active_control_ = control; }

void TForm::ControlRemoved(TWinControl* control) noexcept {
  // Without this the pointer would outlive its control, and the next activation would use a
  // destroyed object.
  if (active_control_ == control) active_control_ = nullptr;
}

LRESULT TForm::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      Close();
      // Returning here keeps the default handling from destroying the window.
      return 0;
    case WM_ACTIVATE:
      // A non-zero high word means the window is minimised, and then the focus is not moved.
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) {
        FocusActiveControl();
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (active_control_ != nullptr && active_control_->HandleAllocated()) {
        ::SetFocus(active_control_->ExistingHandle());
        return 0;
      }
      break;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(ExistingHandle(), &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, Brush());
      return 1;
    }
    default:
      break;
  }
  return TWinControl::WndProc(message, wparam, lparam);
}
