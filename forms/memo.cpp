#include "forms/memo.h"

#include <cwchar>
#include <iterator>
#include <vector>

namespace {

constexpr TIdent kScrollStyles[] = {{L"ssNone", ssNone},
                                    {L"ssHorizontal", ssHorizontal},
                                    {L"ssVertical", ssVertical},
                                    {L"ssBoth", ssBoth}};

TMemo& Self(TComponent& c) { return static_cast<TMemo&>(c); }

// The list's lines in stream order, in place of those it held.
void SetLines(TComponent& c, const TStreamValue& value, const TReadContext&) {
  TStrings& lines = *Self(c).Lines;
  std::vector<UnicodeString> items = StringListValue(value);
  lines.Clear();
  for (const UnicodeString& line : items) lines.Add(line);
}

const TPropertyInfo kProperties[] = {
    {L"Lines.Strings", SetLines},
    Property<&TMemo::SetScrollBars, IdentOf<kScrollStyleNames>>(L"ScrollBars"),
};

}  // namespace

const TIdentTable kScrollStyleNames = {L"TScrollStyle", kScrollStyles, std::size(kScrollStyles)};

// On the window, the list answers Add, Clear and Count from what it knows of
// the text: the line count and the last character, kept in step with its
// own edits. Every other change of the window's text drops that knowledge
// (TextChanged): the edit control reports each change it makes by
// EN_CHANGE, except those made by WM_SETTEXT, EM_SETHANDLE and EM_FMTLINES,
// which the memo sees come in. Lines the control wraps are no lines of the
// list, so its own line count cannot serve; once dropped, the count is
// taken once from the whole text, and the last character from the last
// display line alone.
//
// Code in the process can also take the control's own buffer (EM_GETHANDLE)
// and write into it, which the control reports to nobody, not even to its
// own line breaks. Once the buffer has been handed out, the list keeps
// nothing it knows of the text past the call that learnt it, and reads it
// from the whole text, until the window goes.
class TMemo::TMemoStrings : public TStrings {
 public:
  explicit TMemoStrings(TMemo& memo) : memo_(memo) {}

  void Forget() noexcept { count_known_ = last_known_ = false; }
  void BufferHandedOut(bool out) noexcept {
    buffer_out_ = out;
    Forget();
  }

 protected:
  UnicodeString GetTextStr() const override { return memo_.Text(); }

  void SetTextStr(const UnicodeString& text) override {
    memo_.SetText(text);
    if (!memo_.HandleAllocated()) return;
    // The window holds the text up to its first NUL, and what it holds is
    // what the list knows.
    const wchar_t* p = text.c_str();
    const int held = static_cast<int>(wcslen(p));
    if (GetWindowTextLengthW(memo_.Handle()) != held) {
      Forget();
      return;
    }
    Know(CountLines(p, held), held == 0 ? L'\0' : p[held - 1]);
  }

  void AppendTextStr(const UnicodeString& text) override {
    if (!memo_.HandleAllocated()) {
      memo_.Append(text);
      return;
    }
    const bool count_known = count_known_ && !buffer_out_;
    const int count = count_;
    const wchar_t last = LastChar();
    HWND window = memo_.Handle();
    const int before = GetWindowTextLengthW(window);
    memo_.Append(text);
    // A length limit set on the control cuts what goes in short.
    if (text.IsEmpty() || GetWindowTextLengthW(window) != before + text.Length()) {
      Forget();
      return;
    }
    last_ = text.c_str()[text.Length() - 1];
    last_known_ = true;
    count_ = count_known ? CountAfterAppend(count, last, text) : 0;
    count_known_ = count_known;
  }

  wchar_t LastChar() const override {
    if (!memo_.HandleAllocated()) return TStrings::LastChar();
    if (buffer_out_) {
      // A write into the handed-out buffer leaves the control's own line
      // breaks as they were, so the last display line may be stale; the
      // text itself is what was written.
      const UnicodeString text = GetTextStr();
      return text.IsEmpty() ? L'\0' : text.c_str()[text.Length() - 1];
    }
    if (!last_known_) {
      last_ = LastCharOfWindow(memo_.Handle());
      last_known_ = true;
    }
    return last_;
  }

  int GetCount() const override {
    if (!memo_.HandleAllocated()) return TStrings::GetCount();
    if (!count_known_ || buffer_out_) {
      const UnicodeString text = GetTextStr();
      Know(CountLines(text), text.IsEmpty() ? L'\0' : text.c_str()[text.Length() - 1]);
    }
    return count_;
  }

 private:
  void Know(int count, wchar_t last) const noexcept {
    count_ = count;
    last_ = last;
    count_known_ = last_known_ = true;
  }

  // Reads the last display line only. A character past the line's visible
  // length is one of the line break's own.
  static wchar_t LastCharOfWindow(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return L'\0';
    const WPARAM at = static_cast<WPARAM>(length - 1);
    const LRESULT line = SendMessageW(window, EM_LINEFROMCHAR, at, 0);
    const LRESULT start = SendMessageW(window, EM_LINEINDEX, static_cast<WPARAM>(line), 0);
    const LRESULT visible = SendMessageW(window, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    if (start < 0 || static_cast<LRESULT>(at) >= start + visible) return L'\n';
    // EM_GETLINE takes the buffer's size in the 16 bits of its first
    // character. A line too long for that is read with the text before it,
    // once: the list then knows the last character again.
    if (visible + 1 > 0xFFFF) {
      std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
      const int got = GetWindowTextW(window, text.data(), length + 1);
      return got > 0 ? text[static_cast<std::size_t>(got) - 1] : L'\0';
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(visible) + 2);
    buffer[0] = static_cast<wchar_t>(visible + 1);
    const LRESULT got = SendMessageW(window, EM_GETLINE, static_cast<WPARAM>(line),
                                     reinterpret_cast<LPARAM>(buffer.data()));
    const LRESULT offset = static_cast<LRESULT>(at) - start;
    return offset < got ? buffer[static_cast<std::size_t>(offset)] : L'\n';
  }

  TMemo& memo_;
  mutable bool count_known_ = false, last_known_ = false;
  bool buffer_out_ = false;
  mutable int count_ = 0;
  mutable wchar_t last_ = L'\0';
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
  TextChanged();
  // Zero lifts the limit of 30000 characters a new edit control starts with.
  SendMessageW(Handle(), EM_SETLIMITTEXT, 0, 0);
}

void TMemo::TextChanged() noexcept { static_cast<TMemoStrings*>(Lines)->Forget(); }

LRESULT TMemo::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETTEXT:
    case EM_SETHANDLE:
    case EM_FMTLINES:
      TextChanged();
      break;
    case EM_GETHANDLE:
      static_cast<TMemoStrings*>(Lines)->BufferHandedOut(true);
      break;
    case WM_DESTROY:
      static_cast<TMemoStrings*>(Lines)->BufferHandedOut(false);
      break;
    default:
      break;
  }
  return TWinControl::WndProc(message, wparam, lparam);
}

void TMemo::CommandNotify(WORD code) {
  if (code == EN_CHANGE) TextChanged();
  TWinControl::CommandNotify(code);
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
