/*
 * Supplies the name tables for colours, charsets and font styles, resolves colours and manages the
 * GDI handle behind a font. A font is a set of plain attributes plus one handle made on first
 * request. Setters store their value and go through Changed, which drops the handle, so the next
 * request builds a new one from the current attributes.
 */
#include "forms/graphics.h"

#include <cwchar>
#include <iterator>

namespace {

constexpr TIdent kColors[] = {
    {L"clBtnFace", clBtnFace},       {L"clBtnText", clBtnText}, {L"clWindow", clWindow},
    {L"clWindowText", clWindowText}, {L"clBlack", clBlack},     {L"clWhite", clWhite},
};

constexpr TIdent kCharsets[] = {
    {L"ANSI_CHARSET", ANSI_CHARSET},
    {L"DEFAULT_CHARSET", DEFAULT_CHARSET},
    {L"SYMBOL_CHARSET", SYMBOL_CHARSET},
    {L"SHIFTJIS_CHARSET", SHIFTJIS_CHARSET},
    {L"EASTEUROPE_CHARSET", EASTEUROPE_CHARSET},
    {L"RUSSIAN_CHARSET", RUSSIAN_CHARSET},
    {L"GREEK_CHARSET", GREEK_CHARSET},
    {L"OEM_CHARSET", OEM_CHARSET},
};

constexpr TIdent kFontStyles[] = {
    {L"fsBold", fsBold},
    {L"fsItalic", fsItalic},
    {L"fsUnderline", fsUnderline},
    {L"fsStrikeOut", fsStrikeOut},
};

}  // namespace

const TIdentTable kColorNames = {L"TColor", kColors, std::size(kColors)};
const TIdentTable kCharsetNames = {L"TFontCharset", kCharsets, std::size(kCharsets)};
const TIdentTable kFontStyleNames = {L"TFontStyle", kFontStyles, std::size(kFontStyles)};

COLORREF ColorToRGB(TColor color) noexcept {
  // For a system colour the low byte is the GetSysColor index. It is looked up on each call, so a
  // change of the user's colours takes effect.
  if ((color & kSystemColor) != 0) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color & 0xFFFFFF);
}

TFont::~TFont() {
  if (handle_ != nullptr) DeleteObject(handle_);
}

void TFont::SetHeight(int height) {
  height_ = height;
  Changed();
}

void TFont::SetName(const UnicodeString& name) {
  name_ = name;
  Changed();
}

void TFont::SetCharset(int charset) {
  charset_ = charset;
  Changed();
}

// The colour is no part of the GDI font, but Changed is still needed to run OnChange.
void TFont::SetColor(TColor color) {
  color_ = color;
  Changed();
}

void TFont::SetStyle(TFontStyles style) {
  style_ = style;
  Changed();
}

// Copies the attributes but not the handle: each font deletes its own, and a shared one would be
// deleted twice.
void TFont::Assign(const TFont& other) {
  height_ = other.height_;
  name_ = other.name_;
  charset_ = other.charset_;
  color_ = other.color_;
  style_ = other.style_;
  Changed();
}

HFONT TFont::Handle() {
  if (handle_ == nullptr) {
    LOGFONTW lf = {};
    lf.lfHeight = height_;
    // Styles are a bit set in which the enumerator is the bit's position, not its mask.
    lf.lfWeight = (style_ & (1u << fsBold)) != 0 ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (style_ & (1u << fsItalic)) != 0;
    lf.lfUnderline = (style_ & (1u << fsUnderline)) != 0;
    lf.lfStrikeOut = (style_ & (1u << fsStrikeOut)) != 0;
    lf.lfCharSet = static_cast<BYTE>(charset_);
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    wcsncpy(lf.lfFaceName, name_.c_str(), LF_FACESIZE - 1);
    handle_ = CreateFontIndirectW(&lf);
  }
  return handle_;
}

void TFont::Changed() {
  // The old handle stays alive until windows using it were given the new
  // one: a window must never hold a deleted font.
  HFONT old = handle_;
  // Cleared before OnChange runs, so that a listener calling Handle gets the new font.
  handle_ = nullptr;
  if (OnChange) OnChange();
  if (old != nullptr) DeleteObject(old);
}
