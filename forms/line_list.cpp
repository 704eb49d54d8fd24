/*
 * Derives lines from one flat text on demand. No list is stored here: TStrings fetches its text
 * through GetTextStr and scans it anew for a count or a line. The scans share one step, skipping
 * the LF of a CR LF pair so that the pair ends a single line. Add writes through AppendTextStr
 * alone, once LastChar has told it whether the last line is still open.
 */
#include "forms/line_list.h"

#include "runtime/format.h"

std::vector<UnicodeString> SplitLines(const UnicodeString& text) {
  std::vector<UnicodeString> lines;
  const wchar_t* p = text.c_str();
  const int n = text.Length();
  int start = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsLineBreak(p[i])) continue;
    lines.emplace_back(p + start, i - start);
    if (p[i] == L'\r' && i + 1 < n && p[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.emplace_back(p + start, n - start);
  return lines;
}

int CountLines(const wchar_t* p, int n) {
  int breaks = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsLineBreak(p[i])) continue;
    ++breaks;
    if (p[i] == L'\r' && i + 1 < n && p[i + 1] == L'\n') ++i;
  }
  return breaks + (n > 0 && !IsLineBreak(p[n - 1]) ? 1 : 0);
}

int CountAfterAppend(int count, wchar_t last, const UnicodeString& appended) {
  const int n = appended.Length();
  if (n == 0) return count;
  const wchar_t* p = appended.c_str();
  // The open last line, if any, is counted again with what completes it.
  if (last != 0 && !IsLineBreak(last)) --count;
  // With "a\r\nb" and "\r\nc\r\n" the count goes from 2 to 1, then to 1 + 2 = 3: the leading
  // break, counted here as an empty line, is what ends "b".
  count += CountLines(p, n);
  // Appending "\nb" to "a\r" gives 1 + 2 = 3, but the LF only completes the CR's break, so 2 is
  // right.
  if (last == L'\r' && p[0] == L'\n') --count;
  return count;
}

wchar_t TStrings::LastChar() const {
  const UnicodeString text = GetTextStr();
  return text.IsEmpty() ? L'\0' : text.c_str()[text.Length() - 1];
}

int TStrings::GetCount() const { return CountLines(GetTextStr()); }

UnicodeString TStrings::Strings(int index) const {
  if (index >= 0) {
    const UnicodeString text = GetTextStr();
    const wchar_t* p = text.c_str();
    const int n = text.Length();
    int line = 0, start = 0;
    // Runs on to i == n so that a last line without a break is returned like the others.
    for (int i = 0; i <= n; ++i) {
      if (i < n && !IsLineBreak(p[i])) continue;
      if (i == n && start == n) break;  // the empty position after a final break
      if (line == index) return UnicodeString(p + start, i - start);
      ++line;
      if (i < n && p[i] == L'\r' && i + 1 < n && p[i + 1] == L'\n') ++i;
      start = i + 1;
    }
  }
  throw EStringListError(L"List index out of bounds (" + IntToStr(index) + L")");
}

UnicodeString TStrings::Text() const {
  UnicodeString text;
  for (const UnicodeString& line : SplitLines(GetTextStr())) text += line + L"\r\n";
  return text;
}

void TStrings::Add(const UnicodeString& line) {
  const wchar_t last = LastChar();
  if (last != 0 && !IsLineBreak(last)) {
    AppendTextStr(L"\r\n" + line + L"\r\n");
  } else {
    AppendTextStr(line + L"\r\n");
  }
}
