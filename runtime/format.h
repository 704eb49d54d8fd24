// Text from numbers and patterns: signed decimal, hexadecimal, and the
// formatter for indexed arguments ("%0:p", "%1:s", "%x" and the like).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/ustring.h"

// Signed decimal: "-" for negative values, no leading zeros, spaces or
// grouping. The whole range, -2147483648 included.
UnicodeString IntToStr(int value);
// Upper-case hexadecimal, at least `digits` digits.
UnicodeString IntToHex(uint32_t value, int digits);

// One argument of Format: an integer, a pointer or a string.
class FormatArg {
 public:
  FormatArg(int value) : kind_(kInt), int_(value) {}                          // NOLINT
  FormatArg(unsigned value) : kind_(kUnsigned), unsigned_(value) {}           // NOLINT
  FormatArg(unsigned long value) : kind_(kUnsigned), unsigned_(value) {}      // NOLINT
  FormatArg(const void* value) : kind_(kPointer), pointer_(value) {}          // NOLINT
  FormatArg(const UnicodeString& value) : kind_(kString), string_(&value) {}  // NOLINT
  FormatArg(const wchar_t* value) : kind_(kText), text_(value) {}             // NOLINT

 private:
  friend UnicodeString Format(const UnicodeString&, std::initializer_list<FormatArg>);
  enum Kind { kInt, kUnsigned, kPointer, kString, kText } kind_;
  union {
    int int_;
    uint32_t unsigned_;
    const void* pointer_;
    const UnicodeString* string_;
    const wchar_t* text_;
  };
};

// Formats `pattern` with indexed arguments. A specifier is
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with type d (signed decimal), u (unsigned decimal), x (upper-case hex,
// precision = minimum digits), p (pointer, 8 upper-case hex digits) or
// s (string, precision = maximum characters); "%%" is a percent sign.
// Without an index a specifier takes the argument after the previous one.
// A malformed specifier, a missing argument or a type that does not fit its
// argument throws EConvertError.
UnicodeString Format(const UnicodeString& pattern, std::initializer_list<FormatArg> args);
