// A form: a top-level window made from its form stream, the RCDATA resource
// named after its class ("TFORM1" for TForm1).
//
//   TForm1* form = TForm::Create<TForm1>(owner);
//
// reads the resource, makes each control by its class name, sets each
// property by name in stream order, assigns the published fields and binds
// events to the published methods by name (published.h), then scales the
// form from its design resolution to the screen's. The window itself is made
// when first needed.
#pragma once

#include <cstddef>
#include <memory>

#include "forms/control.h"
#include "forms/published.h"

enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };
extern const TIdentTable kPositionNames;

class TForm;

// What a form asks of the program it belongs to. The application installs
// itself (SetFormHost); without a host a form stands alone: no owner window,
// no icon, and closing it only hides it.
class TFormHost {
 public:
  virtual TForm* MainForm() const noexcept = 0;
  // True: the main form has the taskbar button (WS_EX_APPWINDOW).
  virtual bool MainFormHasTaskBarButton() const noexcept = 0;
  // The program's icon at the size Windows uses for window icons.
  virtual HICON Icon(bool small) = 0;
  // Closing the main form ends the program.
  virtual void Terminate() = 0;
  virtual void FormDestroyed(TForm* form) noexcept = 0;

 protected:
  ~TFormHost() = default;
};
void SetFormHost(TFormHost* host) noexcept;
TFormHost* FormHost() noexcept;

// The screen's pixels per inch (the same across, we assume, and down).
int ScreenPixelsPerInch() noexcept;

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  static const TClassInfo Class;

  template <class T>
  static T* Create(TComponent* owner) {
    std::unique_ptr<T> form(new T(owner));
    form->ReadFromResource(PublishedOf<T>());
    return form.release();
  }
  // From stream bytes rather than the class's resource.
  template <class T>
  static T* CreateFromStream(TComponent* owner, const void* data, std::size_t size) {
    std::unique_ptr<T> form(new T(owner));
    form->ReadFromStream(PublishedOf<T>(), data, size, PublishedOf<T>().ClassName);
    return form.release();
  }

  UnicodeString Caption() const { return Text(); }
  void SetCaption(const UnicodeString& caption) { SetText(caption); }
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientWidth(int width);
  void SetClientHeight(int height);

  TPosition Position() const noexcept { return position_; }
  void SetPosition(TPosition position) noexcept { position_ = position; }
  // The resolution the form was designed at; sizes in the stream are in it.
  int PixelsPerInch() const noexcept { return pixels_per_inch_; }
  void SetPixelsPerInch(int value) noexcept { pixels_per_inch_ = value; }
  // The design font's text height. Stored for the stream's sake: scaling
  // goes by PixelsPerInch.
  int TextHeight() const noexcept { return text_height_; }
  void SetTextHeight(int value) noexcept { text_height_ = value; }
  // The form has no creation events, so the order they would run in is moot.
  bool OldCreateOrder() const noexcept { return old_create_order_; }
  void SetOldCreateOrder(bool value) noexcept { old_create_order_ = value; }

  // The first show places the form by Position and gives the focus to the
  // active control, else the first control in tab order.
  void Show();
  void Hide();
  bool Visible() const noexcept;
  // Hides the form; closing the main form ends the application.
  void Close();

  TWinControl* ActiveControl() const noexcept { return active_control_; }
  void SetActiveControl(TWinControl* control);
  // Moves the focus to the next (or previous) control in tab order.
  void SelectNext(TWinControl* current, bool forward);
  // Keys a form handles for its controls before they see them: Tab and
  // Shift+Tab move the focus unless the control wants Tab itself; any other
  // key down is offered to the focused control (a button takes Enter). True
  // when the key was used.
  bool DialogKey(const MSG& message);

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  RECT ClientRectangle() const override;
  void ControlFocused(TWinControl* control) noexcept override;
  void ControlRemoved(TWinControl* control) noexcept override;

 private:
  void ReadFromResource(const TPublishedTable& published);
  void ReadFromStream(const TPublishedTable& published, const void* data, std::size_t size,
                      const UnicodeString& source);
  void ScaleToScreen();
  void PlaceOnFirstShow();
  void FocusActiveControl();
  SIZE FrameSize() const;
  void RegisterWindowClass();

  int client_width_ = 0;
  int client_height_ = 0;
  TPosition position_ = poDesigned;
  int pixels_per_inch_ = 96;
  int text_height_ = 13;
  bool old_create_order_ = false;
  bool shown_ = false;
  TWinControl* active_control_ = nullptr;
};

// The form a control sits on, or the form itself; null for a control on no
// form.
TForm* GetParentForm(TWinControl* control) noexcept;
