// A push button: neither the form's default nor its cancel button. Space
// presses it while it has the focus, and so does Enter.
#pragma once

#include "forms/control.h"

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  static const TClassInfo Class;

  UnicodeString Caption() const { return Text(); }
  void SetCaption(const UnicodeString& caption) { SetText(caption); }

  // Runs OnClick, as a press does.
  void Click();
  TNotifyEvent OnClick;

  // Enter presses the button while it has the focus.
  bool HandleDialogKey(WPARAM key) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CommandNotify(WORD code) override;
};
