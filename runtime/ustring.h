// The platform's text type: reference-counted UTF-16, copy on write.
//
// Copies share one buffer and bump its count; a writer that needs the buffer
// for itself calls UniqueString first. The empty string owns no buffer, so
// default construction and clearing never allocate.
//
// Strings are the floor of the run-time: they include nothing of ours, and
// the one error they raise is made above them (RaiseStringIndexError).
#pragma once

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

// Raises the run-time's range error (ERangeError), as the processor's
// array-bounds fault would arrive, for an index outside a string. Defined
// with the fault table, whose row gives the class, the code and the message.
[[noreturn]] void RaiseStringIndexError();
