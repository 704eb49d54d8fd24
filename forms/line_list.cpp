#include "forms/line_list.h"

namespace {

bool EndsWithBreak(const UnicodeString& text) {
  int n = text.Length();
  return n > 0 && (text.c_str()[n - 1] == L'\r' || text.c_str()[n - 1] == L'\n');
}

}  // namespace

std::vector<UnicodeString> SplitLines(const UnicodeString& text) {
  std::vector<UnicodeString> lines;
  const wchar_t* p = text.c_str();
  const int n = text.Length();
  int start = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] != L'\r' && p[i] != L'\n') continue;
    lines.emplace_back(p + start, i - start);
    if (p[i] == L'\r' && i + 1 < n && p[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.emplace_back(p + start, n - start);
  return lines;
}

int TStrings::Count() const { return static_cast<int>(SplitLines(GetTextStr()).size()); }

UnicodeString TStrings::Strings(int index) const {
  std::vector<UnicodeString> lines = SplitLines(GetTextStr());
  if (index < 0 || index >= static_cast<int>(lines.size())) {
    throw EStringListError(L"List index out of bounds (" + IntToStr(index) + L")");
  }
  return lines[static_cast<std::size_t>(index)];
}

UnicodeString TStrings::Text() const {
  UnicodeString text;
  for (const UnicodeString& line : SplitLines(GetTextStr())) text += line + L"\r\n";
  return text;
}

void TStrings::Add(const UnicodeString& line) {
  const UnicodeString text = GetTextStr();
  if (!text.IsEmpty() && !EndsWithBreak(text)) {
    AppendTextStr(L"\r\n" + line + L"\r\n");
  } else {
    AppendTextStr(line + L"\r\n");
  }
}
