// GoogleTest prints UnicodeString values in failure messages as UTF-8.
#pragma once

#include <ostream>
#include <string>

#include "runtime/ustring.h"
#include "tests/common/text.h"

namespace common {

inline std::string Utf8(const UnicodeString& s) { return Utf8(s.c_str(), s.Length()); }

}  // namespace common

// Found by argument-dependent lookup, so it lives beside UnicodeString.
inline void PrintTo(const UnicodeString& s, std::ostream* os) {
  *os << '"' << common::Utf8(s) << '"';
}
