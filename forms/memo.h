// A multi-line edit control: it wraps long lines and is editable, Enter
// inserts a line break and Tab moves the focus on, it has no length limit,
// a single border and left-aligned text, and it hides its selection while it
// does not have the focus.
#pragma once

#include "forms/control.h"
#include "forms/line_list.h"

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
extern const TIdentTable kScrollStyleNames;

class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner);
  ~TMemo() override;
  static const TClassInfo Class;

  // The memo's text as lines; changes show at once.
  TStrings* const Lines;

  TScrollStyle ScrollBars() const noexcept { return scroll_bars_; }
  void SetScrollBars(TScrollStyle value);

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void CommandNotify(WORD code) override;

 private:
  class TMemoStrings;
  friend class TMemoStrings;
  void Append(const UnicodeString& text);
  // The line list's knowledge of the window's text no longer holds.
  void TextChanged() noexcept;

  TScrollStyle scroll_bars_ = ssNone;
};
