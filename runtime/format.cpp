/*
 * Expands patterns with % specifiers into text and turns integers into decimal or hexadecimal
 * digits. Format scans the pattern once, copying literal runs and handling each specifier in a
 * fixed order: index, left flag, width, precision, type. The type letter must suit the kind stored
 * in the chosen argument; the piece made from it is padded and appended. Any mismatch ends in
 * BadFormat, which throws, so a caller gets the complete text or an exception. The number helpers
 * keep no state and fill a local buffer from its right end.
 */
#include "runtime/format.h"

#include <cstdint>

#include "runtime/exceptions.h"

namespace {

// Quotes the whole pattern, not just the specifier that failed. Since it never returns, the checks
// in Format can call it and go on as if their condition held.
[[noreturn]] void BadFormat(const UnicodeString& pattern) {
  throw EConvertError(UnicodeString(L"Format '") + pattern +
                      L"' invalid or incompatible with argument");
}

// Reads a decimal number at text[i]; -1 when there is none.
int ReadNumber(const wchar_t* text, int length, int& i) {
  // With no digit here, i stays put, so a missing width or index costs nothing.
  if (i >= length || text[i] < L'0' || text[i] > L'9') return -1;
  int value = 0;
  while (i < length && text[i] >= L'0' && text[i] <= L'9') {
    // Tested before multiplying, so value never exceeds 1000009 and cannot overflow an int.
    if (value > 100000) return -2;  // no sane width, precision or index
    value = value * 10 + (text[i] - L'0');
    ++i;
  }
  return value;
}

// Text already as wide as the field is returned whole, never cut; a width of -1, meaning none was
// given, takes the same way out. A fill of 100 is added as 64 spaces and then 36.
UnicodeString Pad(const UnicodeString& text, int width, bool left) {
  const int fill = width - text.Length();
  if (fill <= 0) return text;
  wchar_t spaces[64];
  UnicodeString padding;
  for (int done = 0; done < fill;) {
    const int n = fill - done < 64 ? fill - done : 64;
    for (int k = 0; k < n; ++k) spaces[k] = L' ';
    padding += UnicodeString(spaces, n);
    done += n;
  }
  return left ? text + padding : padding + text;
}

// Decimal digits of an unsigned value, no sign, no leading zeros.
UnicodeString UnsignedDecimal(uint32_t v) {
  // Ten places are enough for the largest value, 4294967295.
  wchar_t digits[10];
  int n = 0;
  do {
    digits[9 - n++] = static_cast<wchar_t>(L'0' + v % 10);
    v /= 10;
  } while (v != 0);
  return UnicodeString(digits + 10 - n, n);
}

}  // namespace

UnicodeString Format(const UnicodeString& pattern, std::initializer_list<FormatArg> args) {
  const wchar_t* p = pattern.c_str();
  const int length = pattern.Length();
  const FormatArg* argv = args.begin();
  const int argc = static_cast<int>(args.size());
  UnicodeString out;
  int next = 0;
  // Start of the literal text not yet copied to the result.
  int literal = 0;
  for (int i = 0; i < length;) {
    if (p[i] != L'%') {
      ++i;
      continue;
    }
    out += UnicodeString(p + literal, i - literal);
    ++i;
    if (i < length && p[i] == L'%') {
      out += L"%";
      literal = ++i;
      continue;
    }
    int index = -1;
    {
      // Reads ahead on a copy of i, because digits are an index only if a colon follows: in "%8x"
      // the 8 is read again below as the width.
      int j = i;
      const int n = ReadNumber(p, length, j);
      if (n >= 0 && j < length && p[j] == L':') {
        index = n;
        i = j + 1;
      }
    }
    bool left = false;
    if (i < length && p[i] == L'-') {
      left = true;
      ++i;
    }
    const int width = ReadNumber(p, length, i);
    int precision = -1;
    if (i < length && p[i] == L'.') {
      ++i;
      precision = ReadNumber(p, length, i);
      if (precision < 0) BadFormat(pattern);
    }
    if (width == -2 || precision == -2 || i >= length) BadFormat(pattern);
    const wchar_t type = p[i] | 0x20;  // either case
    ++i;
    // An explicit index also moves the sequence: after "%1:s" a plain "%s" takes argument 2.
    if (index >= 0) next = index;
    if (next >= argc) BadFormat(pattern);
    const FormatArg& arg = argv[next++];

    UnicodeString piece;
    switch (type) {
      case L'd':
        if (arg.kind_ != FormatArg::kInt && arg.kind_ != FormatArg::kUnsigned) BadFormat(pattern);
        if (arg.kind_ == FormatArg::kInt) {
          piece = IntToStr(arg.int_);
        } else {
          // Unsigned arguments print as their value, never as negative.
          piece = UnsignedDecimal(arg.unsigned_);
        }
        if (precision > piece.Length()) {
          // Leading zeros after any sign.
          const bool negative = piece[0] == L'-';
          // The sign is set aside so that zeros go between it and the digits: -7 with precision 3
          // becomes -007.
          UnicodeString body(piece.c_str() + (negative ? 1 : 0),
                             piece.Length() - (negative ? 1 : 0));
          UnicodeString zeros;
          for (int k = body.Length(); k < precision; ++k) zeros += L"0";
          piece = (negative ? UnicodeString(L"-") : UnicodeString()) + zeros + body;
        }
        break;
      case L'u': {
        if (arg.kind_ != FormatArg::kInt && arg.kind_ != FormatArg::kUnsigned) BadFormat(pattern);
        piece = UnsignedDecimal(arg.kind_ == FormatArg::kInt ? static_cast<uint32_t>(arg.int_)
                                                             : arg.unsigned_);
        for (int k = piece.Length(); k < precision; ++k) piece = UnicodeString(L"0") + piece;
        break;
      }
      case L'x':
        if (arg.kind_ != FormatArg::kInt && arg.kind_ != FormatArg::kUnsigned) BadFormat(pattern);
        piece =
            IntToHex(arg.kind_ == FormatArg::kInt ? static_cast<uint32_t>(arg.int_) : arg.unsigned_,
                     precision);
        break;
      case L'p':
        if (arg.kind_ != FormatArg::kPointer) BadFormat(pattern);
        // As many digits as the processor's addresses have: 8, or 16.
        if constexpr (sizeof(uintptr_t) > 4) {
          // IntToHex takes 32 bits, so the address is printed in two halves, each padded to 8
          // digits to keep the zeros in the middle.
          const uint64_t address = reinterpret_cast<uintptr_t>(arg.pointer_);
          piece = IntToHex(static_cast<uint32_t>(address >> 32), 8) +
                  IntToHex(static_cast<uint32_t>(address), 8);
        } else {
          piece = IntToHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg.pointer_)), 8);
        }
        break;
      case L's':
        if (arg.kind_ == FormatArg::kString) {
          piece = *arg.string_;
        } else if (arg.kind_ == FormatArg::kText) {
          piece = UnicodeString(arg.text_);
        } else {
          BadFormat(pattern);
        }
        // Cut before padding, so "%5.3s" turns abcdef into two spaces and abc.
        if (precision >= 0 && precision < piece.Length())
          piece = UnicodeString(piece.c_str(), precision);
        break;
      default:
        BadFormat(pattern);
    }
    out += Pad(piece, width, left);
    literal = i;
  }
  out += UnicodeString(p + literal, length - literal);
  return out;
}

UnicodeString IntToStr(int value) {
  // Room for ten digits and a sign.
  wchar_t digits[12];
  wchar_t* p = digits + 12;
  // Work on the magnitude as unsigned so that -2147483648 needs no case of
  // its own.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = L'-';
  return UnicodeString(p, static_cast<int>(digits + 12 - p));
}

UnicodeString IntToHex(uint32_t value, int digits) {
  wchar_t buffer[40];
  // Keeps the zero padding inside the buffer; a value itself needs at most 8 digits. A negative
  // count, as from "%x" without precision, adds no zeros.
  if (digits > 32) digits = 32;
  wchar_t* p = buffer + 40;
  int n = 0;
  do {
    *--p = L"0123456789ABCDEF"[value & 0xF];
    value >>= 4;
    ++n;
  } while (value != 0);
  while (n < digits) {
    *--p = L'0';
    ++n;
  }
  return UnicodeString(p, n);
}
