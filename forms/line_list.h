// A list of text lines over a text that ends each line with a line break, as
// a memo holds it.
//
// A line ends at CR LF, CR or LF. The empty position after a final line
// break is no line: "a\r\nb\r\n" holds two lines, "a\r\nb" too, "" none and
// "\r\n" one empty line.
#pragma once

#include <vector>

#include "runtime/exceptions.h"
#include "runtime/ustring.h"

EXCEPTION_CLASS(EStringListError, Exception) {
 public:
  using Base::Base;
};

class TStrings {
 public:
  virtual ~TStrings() = default;

  int Count() const { return GetCount(); }
  // Throws EStringListError for an index outside 0 .. Count() - 1.
  UnicodeString Strings(int index) const;
  UnicodeString operator[](int index) const { return Strings(index); }
  // Every line followed by CR LF.
  UnicodeString Text() const;
  void SetText(const UnicodeString& text) { SetTextStr(text); }

  void Clear() { SetTextStr(UnicodeString()); }
  // The text and a CR LF at the end; a last line that has no line break of
  // its own gets one first, so the text always becomes a line of its own.
  void Add(const UnicodeString& line);

 protected:
  // The text as the owner stores it.
  virtual UnicodeString GetTextStr() const = 0;
  virtual void SetTextStr(const UnicodeString& text) = 0;
  // Appends to the stored text without rewriting what is there.
  virtual void AppendTextStr(const UnicodeString& text) = 0;
  // The stored text's last character, or 0 when it is empty. An owner that
  // can answer without the whole text overrides these two.
  virtual wchar_t LastChar() const;
  virtual int GetCount() const;
};

// The lines of a text, by the rule above.
std::vector<UnicodeString> SplitLines(const UnicodeString& text);
// How many lines the first `n` characters of `text` hold.
int CountLines(const wchar_t* text, int n);
inline int CountLines(const UnicodeString& text) { return CountLines(text.c_str(), text.Length()); }
// The line count after `appended` goes at the end of a text of `count` lines
// whose last character is `last` (0 for an empty text). A CR at the end and
// an LF at the start of what comes make one line break.
int CountAfterAppend(int count, wchar_t last, const UnicodeString& appended);

inline bool IsLineBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }
