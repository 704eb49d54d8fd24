// Colours and fonts as form streams state them: sizes in pixels at the
// form's design resolution, colours either plain RGB or a system colour.
#pragma once

#include <windows.h>

#include <functional>

#include "forms/registry.h"
#include "runtime/ustring.h"

// 0x00BBGGRR, or a system colour: kSystemColor | COLOR_xxx index.
using TColor = int;
constexpr TColor kSystemColor = static_cast<int>(0x80000000u);
constexpr TColor clBtnFace = kSystemColor | COLOR_BTNFACE;
constexpr TColor clBtnText = kSystemColor | COLOR_BTNTEXT;
constexpr TColor clWindow = kSystemColor | COLOR_WINDOW;
constexpr TColor clWindowText = kSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

COLORREF ColorToRGB(TColor color) noexcept;
extern const TIdentTable kColorNames;
extern const TIdentTable kCharsetNames;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = unsigned;  // bit (1 << TFontStyle)
extern const TIdentTable kFontStyleNames;

class TFont {
 public:
  TFont() = default;
  ~TFont();
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;

  int Height() const noexcept { return height_; }  // < 0: character height without leading
  const UnicodeString& Name() const noexcept { return name_; }
  int Charset() const noexcept { return charset_; }
  TColor Color() const noexcept { return color_; }
  TFontStyles Style() const noexcept { return style_; }
  void SetHeight(int height);
  void SetName(const UnicodeString& name);
  void SetCharset(int charset);
  void SetColor(TColor color);
  void SetStyle(TFontStyles style);
  void Assign(const TFont& other);

  // The GDI font for the current values, made when first asked for. Owned by
  // this object: valid until a value changes or the font is destroyed.
  HFONT Handle();

  // Called after every change.
  std::function<void()> OnChange;

 private:
  void Changed();

  int height_ = -11;
  UnicodeString name_ = L"Tahoma";
  int charset_ = DEFAULT_CHARSET;
  TColor color_ = clWindowText;
  TFontStyles style_ = 0;
  HFONT handle_ = nullptr;
};
