#include "forms/memo.h"

namespace {

constexpr TIdent kScrollStyles[] = {{L"ssNone", ssNone},
                                    {L"ssHorizontal", ssHorizontal},
                                    {L"ssVertical", ssVertical},
                                    {L"ssBoth", ssBoth}};

TMemo& Self(TComponent& c) { return static_cast<TMemo&>(c); }

const TPropertyInfo kProperties[] = {
    {L"Lines.Strings",
     [](TComponent& c, const TStreamValue& v, const TReadContext&) {
       TStrings& lines = *Self(c).Lines;
       std::vector<UnicodeString> items = StringListValue(v);
       lines.Clear();
       for (const UnicodeString& line : items) lines.Add(line);
     }},
    {L"ScrollBars",
     [](TComponent& c, const TStreamValue& v, const TReadContext&) {
       Self(c).SetScrollBars(static_cast<TScrollStyle>(IdentValue(v, kScrollStyleNames)));
     }},
};

}  // namespace

const TIdentTable kScrollStyleNames = {L"TScrollStyle", kScrollStyles,
                                       sizeof kScrollStyles / sizeof kScrollStyles[0]};

class TMemo::TMemoStrings : public TStrings {
 public:
  explicit TMemoStrings(TMemo& memo) : memo_(memo) {}

 protected:
  UnicodeString GetTextStr() const override { return memo_.Text(); }
  void SetTextStr(const UnicodeString& text) override { memo_.SetText(text); }
  void AppendTextStr(const UnicodeString& text) override { memo_.Append(text); }

 private:
  TMemo& memo_;
};

REGISTER_COMPONENT_CLASS(TMemo, TWinControl, kProperties, false);

TMemo::TMemo(TComponent* owner) : TWinControl(owner), Lines(new TMemoStrings(*this)) {
  SetClassType(Class);
  SetDefaultColor(clWindow);
  SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() { delete Lines; }

void TMemo::SetScrollBars(TScrollStyle value) {
  scroll_bars_ = value;
  if (HandleAllocated()) {
    ShowScrollBar(Handle(), SB_HORZ, value == ssHorizontal || value == ssBoth);
    ShowScrollBar(Handle(), SB_VERT, value == ssVertical || value == ssBoth);
  }
}

void TMemo::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WindowClass = L"Edit";
  // No ES_AUTOHSCROLL: lines wrap. No ES_NOHIDESEL: the selection hides.
  params.Style |= ES_MULTILINE | ES_LEFT | ES_AUTOVSCROLL | ES_WANTRETURN;
  if (scroll_bars_ == ssVertical || scroll_bars_ == ssBoth) params.Style |= WS_VSCROLL;
  if (scroll_bars_ == ssHorizontal || scroll_bars_ == ssBoth) params.Style |= WS_HSCROLL;
  params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TMemo::InitializeWnd() {
  // Zero lifts the limit of 30000 characters a new edit control starts with.
  SendMessageW(Handle(), EM_SETLIMITTEXT, 0, 0);
}

void TMemo::Append(const UnicodeString& text) {
  if (!HandleAllocated()) {
    SetText(Text() + text);
    return;
  }
  HWND window = Handle();
  const int end = GetWindowTextLengthW(window);
  SendMessageW(window, EM_SETSEL, end, end);
  SendMessageW(window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}
