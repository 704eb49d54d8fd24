/*
 * Stores text in one malloc block, with a Header in front of the characters, and data_ points at
 * the characters so the Header is found by stepping back one. Allocate hands out a block with a
 * count of one, copies raise the count, and Release lowers it and frees at zero. A non-null data_
 * holds at least one character, which is why IsEmpty can test the pointer alone. Writers go
 * through UniqueString, which swaps a shared buffer for a private one.
 */
#include "runtime/ustring.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

// The buffer: a count of sharers and the length, then the characters and a
// terminating zero, so c_str() costs nothing.
struct UnicodeString::Header {
  long refs;
  int length;
};

namespace {

int TextLength(const wchar_t* text) {
  if (text == nullptr) return 0;
  return static_cast<int>(std::wcslen(text));
}

}  // namespace

UnicodeString::Header* UnicodeString::Allocate(int length) {
  // Keeps the whole block within 0x7FFFFFF0 bytes: with an 8-byte Header the longest length is
  // 0x3FFFFFF3, plus the terminator.
  if (length < 0 || static_cast<unsigned>(length) > (0x7FFFFFF0u - sizeof(Header)) / 2 - 1) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(sizeof(Header) + (static_cast<size_t>(length) + 1) * sizeof(wchar_t));
  if (block == nullptr) throw std::bad_alloc();
  Header* h = static_cast<Header*>(block);
  h->refs = 1;
  h->length = length;
  reinterpret_cast<wchar_t*>(h + 1)[length] = L'\0';
  return h;
}

void UnicodeString::Release(wchar_t* data) noexcept {
  if (data == nullptr) return;
  Header* h = reinterpret_cast<Header*>(data) - 1;
  // Release ordering publishes this owner's writes and acquire lets the last owner see them all
  // before it frees.
  if (__atomic_sub_fetch(&h->refs, 1, __ATOMIC_ACQ_REL) == 0) std::free(h);
}

UnicodeString::Header* UnicodeString::header() const noexcept {
  return reinterpret_cast<Header*>(data_) - 1;
}

UnicodeString::UnicodeString(const wchar_t* text) : UnicodeString(text, TextLength(text)) {}

UnicodeString::UnicodeString(const wchar_t* text, int length) {
  // Returning here leaves data_ null, so a zero length never gets a buffer.
  if (text == nullptr || length <= 0) return;
  Header* h = Allocate(length);
  data_ = reinterpret_cast<wchar_t*>(h + 1);
  std::memcpy(data_, text, static_cast<size_t>(length) * sizeof(wchar_t));
}

UnicodeString::UnicodeString(const UnicodeString& other) noexcept : data_(other.data_) {
  // Relaxed is enough, since `other` holds a reference that keeps the count above zero.
  if (data_ != nullptr) __atomic_add_fetch(&header()->refs, 1, __ATOMIC_RELAXED);
}

// Counting up before counting down is what keeps self-assignment safe: the
// buffer is never freed in between.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
UnicodeString& UnicodeString::operator=(const UnicodeString& other) noexcept {
  if (other.data_ != nullptr) __atomic_add_fetch(&other.header()->refs, 1, __ATOMIC_RELAXED);
  Release(data_);
  data_ = other.data_;
  return *this;
}

UnicodeString::UnicodeString(UnicodeString&& other) noexcept : data_(other.data_) {
  other.data_ = nullptr;
}

UnicodeString& UnicodeString::operator=(UnicodeString&& other) noexcept {
  if (this != &other) {
    Release(data_);
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

UnicodeString::~UnicodeString() { Release(data_); }

const wchar_t* UnicodeString::c_str() const noexcept { return data_ != nullptr ? data_ : L""; }

int UnicodeString::Length() const noexcept { return data_ != nullptr ? header()->length : 0; }

wchar_t UnicodeString::operator[](int index) const {
  // An empty string has length 0, so every index raises before the null data_ is read.
  if (index < 0 || index >= Length()) RaiseStringIndexError();
  return data_[index];
}

UnicodeString& UnicodeString::operator+=(const UnicodeString& other) {
  if (other.IsEmpty()) return *this;
  if (IsEmpty()) return *this = other;
  *this = *this + other;
  return *this;
}

UnicodeString operator+(const UnicodeString& a, const UnicodeString& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  const int la = a.Length(), lb = b.Length();
  // Lengths are compared by subtraction, then the sum goes to Allocate.
  if (la > 0x3FFFFFF0 - lb) throw std::bad_alloc();
  UnicodeString r;
  r.data_ = reinterpret_cast<wchar_t*>(UnicodeString::Allocate(la + lb) + 1);
  std::memcpy(r.data_, a.data_, static_cast<size_t>(la) * sizeof(wchar_t));
  std::memcpy(r.data_ + la, b.data_, static_cast<size_t>(lb) * sizeof(wchar_t));
  return r;
}

bool operator==(const UnicodeString& a, const UnicodeString& b) noexcept {
  if (a.data_ == b.data_) return true;
  const int la = a.Length();
  if (la != b.Length()) return false;
  // Compares by stored length, so characters after an embedded zero count too.
  return std::memcmp(a.c_str(), b.c_str(), static_cast<size_t>(la) * sizeof(wchar_t)) == 0;
}

bool operator!=(const UnicodeString& a, const UnicodeString& b) noexcept { return !(a == b); }

wchar_t* UnicodeString::UniqueData() {
  // The result is null for an empty string, and a copy made later shares the buffer and would see
  // further writes through this pointer.
  UniqueString(*this);
  return data_;
}

int StringRefCount(const UnicodeString& s) noexcept {
  return s.data_ != nullptr ? static_cast<int>(__atomic_load_n(&s.header()->refs, __ATOMIC_RELAXED))
                            : 0;
}

void UniqueString(UnicodeString& s) {
  if (s.data_ == nullptr || StringRefCount(s) == 1) return;
  UnicodeString copy(s.data_, s.Length());
  // The move releases the shared buffer, so with three sharers the other two keep it at count 2.
  s = static_cast<UnicodeString&&>(copy);
}
