// Helpers shared by the run-time tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "runtime/exceptions.h"
#include "runtime/fault_guard.h"
#include "runtime/ustring.h"

// GoogleTest prints UnicodeString values in failure messages as UTF-8.
inline std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
  return out;
}
inline std::string Utf8(const UnicodeString& s) { return Utf8(s.c_str(), s.Length()); }
inline void PrintTo(const UnicodeString& s, std::ostream* os) { *os << '"' << Utf8(s) << '"'; }

inline bool RunningOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The control word's defined fields: masks, precision, rounding and the
// infinity bit. Bit 6 is reserved; some processors read it back as 1
// whatever was loaded (0x1332 reads as 0x1372 there).
inline unsigned short X87ControlWord() {
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw & 0x1F3F;
}

inline void SetX87ControlWord(unsigned short cw) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
}

// A caught fault leaves the x87 unit with invalid-operation, zero-divide
// and overflow unmasked; GoogleTest's own arithmetic must not run like that.
class FpuRestoringTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = X87ControlWord(); }
  void TearDown() override { SetX87ControlWord(saved_); }

 private:
  unsigned short saved_ = 0;
};

// The module (file name without folder) that holds `address`, or "" when it
// lies in no module, found with the loader's own lookup.
inline std::wstring ModuleOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const wchar_t*>(address), &module)) {
    return std::wstring();
  }
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring full(path, n);
  size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

inline std::wstring Hex8(const void* p) {
  wchar_t buffer[16];
  wsprintfW(buffer, L"%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return buffer;
}

extern "C" {
int __cdecl FaultIntDivide();
int __cdecl FaultIntDivideOverflow();
int __cdecl FaultInto();
int __cdecl FaultBound();
int __cdecl FaultFloatZeroDivide();
int __cdecl FaultFloatInvalid();
int __cdecl FaultFloatStackCheck();
int __cdecl FaultFloatOverflow();
int __cdecl FaultFloatUnderflow();
int __cdecl FaultFloatInexact();
int __cdecl FaultFloatDenormal();
int __cdecl FaultPrivileged();
int __cdecl FaultStackOverflow();
int __cdecl FaultStackOverflowInSmallSteps();
int __cdecl ReturnSeven();
int __cdecl FaultAfterTrashingRegisters();
int __cdecl DivideUnderFaultingUnwindFrame();

struct ProbeResult {
  unsigned long ebx, esi, edi, ebp;
  unsigned long esp_before, esp_after;
};
int __cdecl ProbeRegisters(int(__cdecl* call)(GuardedFunction), GuardedFunction fn,
                           ProbeResult* out);
int __cdecl ProbeEnter(fault_guard_detail::GuardState* state, GuardedFunction fn, ProbeResult* out);
void* __cdecl CurrentHandlerChain();
int __cdecl CallUnderFrame(void* handler, GuardedFunction fn);
}
