// The platform's text type: reference-counted UTF-16, copy on write.
//
// Copies share one buffer and bump its count; a writer that needs the buffer
// for itself calls UniqueString first. The empty string owns no buffer, so
// default construction and clearing never allocate.
#pragma once

#include <cstdint>
#include <initializer_list>

class UnicodeString {
 public:
  UnicodeString() noexcept = default;
  UnicodeString(const wchar_t* text);  // NOLINT: literals convert implicitly
  UnicodeString(const wchar_t* text, int length);
  UnicodeString(const UnicodeString& other) noexcept;
  UnicodeString& operator=(const UnicodeString& other) noexcept;
  UnicodeString(UnicodeString&& other) noexcept;
  UnicodeString& operator=(UnicodeString&& other) noexcept;
  ~UnicodeString();

  // Never null: L"" when empty. Valid until this string is changed.
  const wchar_t* c_str() const noexcept;
  int Length() const noexcept;
  bool IsEmpty() const noexcept { return data_ == nullptr; }
  wchar_t operator[](int index) const;  // 0-based; out of range throws ERangeError

  UnicodeString& operator+=(const UnicodeString& other);
  friend UnicodeString operator+(const UnicodeString& a, const UnicodeString& b);
  friend bool operator==(const UnicodeString& a, const UnicodeString& b) noexcept;
  friend bool operator!=(const UnicodeString& a, const UnicodeString& b) noexcept;

  // Writable access to the characters; makes the buffer unique first.
  wchar_t* UniqueData();

  // How many strings share this buffer: 0 for the empty string.
  friend int StringRefCount(const UnicodeString& s) noexcept;
  friend void UniqueString(UnicodeString& s);

 private:
  struct Header;
  static Header* Allocate(int length);
  static void Release(wchar_t* data) noexcept;
  Header* header() const noexcept;

  wchar_t* data_ = nullptr;  // points just past a Header, null when empty
};

// Afterwards `s` shares its buffer with no other string.
void UniqueString(UnicodeString& s);
int StringRefCount(const UnicodeString& s) noexcept;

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
