// Helpers shared by the run-time tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "runtime/exceptions.h"
#include "runtime/fault_guard.h"
#include "runtime/ustring.h"
#include "tests/common/gtest_helpers.h"
#include "tests/common/paths.h"
#include "tests/common/unicode_printer.h"

using common::FpuRestoringTest;
using common::SetX87ControlWord;
using common::Utf8;
using common::X87ControlWord;

inline bool RunningOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The module (file name without folder) that holds `address`, or "" when it
// lies in no module, found with the loader's own lookup.
inline std::wstring ModuleOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const wchar_t*>(address), &module)) {
    return std::wstring();
  }
  return common::FileNameOf(common::ModulePath(module));
}

// What a small address's text starts with before its last eight digits.
#if defined(__x86_64__)
#define ADDRESS_PAD L"00000000"
#else
#define ADDRESS_PAD L""
#endif

// An address as the messages show it: as many digits as the processor's
// addresses have (8 on i386, 16 on x86-64).
inline std::wstring Hex8(const void* p) {
  wchar_t buffer[24];
  const uint64_t v = reinterpret_cast<uintptr_t>(p);
  if (sizeof(void*) > 4) {
    wsprintfW(buffer, L"%08X%08X", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v));
  } else {
    wsprintfW(buffer, L"%08X", static_cast<unsigned>(v));
  }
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
