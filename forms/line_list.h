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

  int Count() const;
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
};

// The lines of a text, by the rule above.
std::vector<UnicodeString> SplitLines(const UnicodeString& text);
