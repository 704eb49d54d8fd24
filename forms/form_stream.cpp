#include "forms/form_stream.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "runtime/format.h"

namespace {

// The tags count up from 1 to 7. Zero cannot be a tag because it ends a list of values.
enum : uint8_t { kInt8 = 1, kInt16, kInt32, kString, kIdent, kSet, kList };

// Deep enough for any real form; a damaged stream must not exhaust the stack.
constexpr int kMaxDepth = 32;

class Decoder {
 public:
  Decoder(const uint8_t* data, std::size_t size, const UnicodeString& source)
      : data_(data), size_(size), source_(source) {}

  TStreamObject Stream() {
    if (size_ < 4 || std::memcmp(data_, "OFS1", 4) != 0) Fail(L"it is not a form stream");
    at_ = 4;
    TStreamObject root = Object(0);
    if (at_ != size_) Fail(L"bytes follow the end of the form");
    return root;
  }

 private:
  [[noreturn]] void Fail(const wchar_t* why) {
    throw EReadError(L"The form stream " + source_ + L" is damaged at offset " +
                     IntToStr(static_cast<int>(at_)) + L": " + why);
  }

  uint8_t Byte() {
    if (at_ >= size_) Fail(L"it ends too early");
    return data_[at_++];
  }

  const uint8_t* Bytes(std::size_t n) {
    // Compared by subtraction because at_ never passes size_, whereas at_ + n could wrap around
    // for a huge length.
    if (n > size_ - at_) Fail(L"it ends too early");
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }

  uint32_t Little(std::size_t n) {
    const uint8_t* p = Bytes(n);
    uint32_t v = 0;
    // Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234. With n
    // above 4 the top bytes would be shifted out.
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
  }

  // A name whose length byte was already read: an identifier (a letter or
  // '_', then letters, digits and '_'), or for a property's name several
  // joined by dots. The form compiler writes no other, so anything else is
  // damage.
  UnicodeString NameBody(uint8_t length, bool dotted = false) {
    const uint8_t* p = Bytes(length);
    wchar_t text[256];
    bool segment_start = true;
    for (uint8_t i = 0; i < length; ++i) {
      uint8_t c = p[i];
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      bool digit = c >= '0' && c <= '9';
      if (dotted && c == '.' && !segment_start && i + 1 < length) {
        segment_start = true;
      } else if (letter || (digit && !segment_start)) {
        segment_start = false;
      } else {
        Fail(L"a name is not an identifier");
      }
      text[i] = static_cast<wchar_t>(c);
    }
    return UnicodeString(text, length);
  }

  UnicodeString Name() {
    uint8_t length = Byte();
    if (length == 0) Fail(L"a name is empty");
    return NameBody(length);
  }

  UnicodeString Utf8(uint32_t length) {
    const uint8_t* p = Bytes(length);
    // MultiByteToWideChar treats a length of zero as an error, so an empty string has to return
    // before it.
    if (length == 0) return UnicodeString();
    if (length > 0x3FFFFFFF) Fail(L"a string is too long");
    const char* text = reinterpret_cast<const char*>(p);
    // The first call only counts the wide characters, the second converts them. The flag makes
    // malformed UTF-8 fail instead of being replaced.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                nullptr, 0);
    if (n <= 0) Fail(L"a string is not UTF-8");
    std::vector<wchar_t> wide(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide.data(),
                        n);
    return UnicodeString(wide.data(), n);
  }

  TStreamValue Value(uint8_t tag, int depth) {
    if (depth > kMaxDepth) Fail(L"values are nested too deeply");
    TStreamValue v;
    switch (tag) {
      case kInt8:
        // The cast to the signed type extends the sign: 0xFF becomes -1, not 255.
        v.Integer = static_cast<int8_t>(Byte());
        break;
      case kInt16:
        v.Integer = static_cast<int16_t>(Little(2));
        break;
      case kInt32:
        v.Integer = static_cast<int32_t>(Little(4));
        break;
      case kString:
        v.Kind = TStreamValue::vaString;
        v.Text = Utf8(Little(4));
        break;
      case kIdent:
        v.Kind = TStreamValue::vaIdent;
        v.Text = Name();
        break;
      case kSet:
        v.Kind = TStreamValue::vaSet;
        for (uint8_t length = Byte(); length != 0; length = Byte()) {
          TStreamValue member;
          member.Kind = TStreamValue::vaIdent;
          member.Text = NameBody(length);
          v.Items.push_back(std::move(member));
        }
        break;
      case kList:
        v.Kind = TStreamValue::vaList;
        for (uint8_t item = Byte(); item != 0; item = Byte())
          v.Items.push_back(Value(item, depth + 1));
        break;
      default:
        --at_;  // point at the type itself
        Fail(L"a value has an unknown type");
    }
    return v;
  }

  TStreamObject Object(int depth) {
    if (depth > kMaxDepth) Fail(L"objects are nested too deeply");
    TStreamObject object;
    object.ClassName = Name();
    object.Name = Name();
    for (uint8_t length = Byte(); length != 0; length = Byte()) {
      TStreamProperty property;
      property.Name = NameBody(length, true);
      property.Value = Value(Byte(), 0);
      object.Properties.push_back(std::move(property));
    }
    while (at_ < size_ && data_[at_] != 0) object.Children.push_back(Object(depth + 1));
    if (Byte() != 0) Fail(L"an object has no end");
    return object;
  }

  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  const UnicodeString& source_;
};

}  // namespace

TStreamObject ReadFormStream(const void* data, std::size_t size, const UnicodeString& source) {
  // Null data counts as zero bytes, so it fails the header check before anything is read through
  // the pointer.
  return Decoder(static_cast<const uint8_t*>(data), data == nullptr ? 0 : size, source).Stream();
}
