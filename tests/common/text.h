// UTF-16 text turned into the narrow forms tests print and older APIs take.
#pragma once

#include <string>

namespace common {

// UTF-8, for failure messages and standard output.
std::string Utf8(const wchar_t* text, int length);
std::string Utf8(const std::wstring& text);

// The ANSI code page, for APIs that take only narrow paths (image help).
std::string Ansi(const std::wstring& text);

}  // namespace common
