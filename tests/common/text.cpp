/*
 * Converts UTF-16 text to UTF-8 or the ANSI code page through one shared helper that measures,
 * then fills.
 */
#include "tests/common/text.h"

#include <windows.h>

namespace common {
namespace {

std::string Narrow(UINT code_page, const wchar_t* text, int length) {
  if (text == nullptr || length <= 0) return std::string();
  // With an explicit length no terminator is added, so n is the exact size: one euro sign gives 3
  // in UTF-8.
  const int n = WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, text, length, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string Utf8(const wchar_t* text, int length) { return Narrow(CP_UTF8, text, length); }

std::string Utf8(const std::wstring& text) {
  return Narrow(CP_UTF8, text.data(), static_cast<int>(text.size()));
}

// Lossy: a character the ANSI code page lacks becomes a best-fit or default one.
std::string Ansi(const std::wstring& text) {
  return Narrow(CP_ACP, text.data(), static_cast<int>(text.size()));
}

}  // namespace common
