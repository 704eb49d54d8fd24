// Helpers shared by the run-time tests.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <sstream>
#include <string>

#include "runtime/exceptions.h"
#include "runtime/region.h"
#include "runtime/ustring.h"
#include "tests/common/gtest_helpers.h"
#include "tests/common/paths.h"
#include "tests/common/unicode_printer.h"
#include "tests/runtime/probe_values.inc"

using common::FpuRestoringTest;
using common::SetX87ControlWord;
using common::Utf8;
using common::X87ControlWord;

// The fixture of the protected region's tests (CallInRegion): each case
// leaves the thread's floating-point modes as it found them.
using ProtectedRegionTest = common::FpuRestoringTest;

// Where the stack's guard page is (the highest one below the caller: a
// stack prepared for regions on 64-bit Wine may keep the system's own at the
// very end as well), or null when it has none.
inline void* StackGuardPage() {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(&info, &info, sizeof info);
  char* const bottom = static_cast<char*>(info.AllocationBase);
  void* guard = nullptr;
  for (char* p = bottom; p < reinterpret_cast<char*>(&info);) {
    if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.AllocationBase != bottom) break;
    if (info.State == MEM_COMMIT && (info.Protect & PAGE_GUARD)) guard = info.BaseAddress;
    p = static_cast<char*>(info.BaseAddress) + info.RegionSize;
  }
  return guard;
}

inline bool RunningOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Whether the processor is an emulator's (the emulated machine that runs the
// 32-bit edition's tests where the machine's own kernel cannot): its name,
// from OSTREVAN_EMULATED, or empty.
inline std::string EmulatedBy() {
  char name[64] = {};
  const DWORD n = GetEnvironmentVariableA("OSTREVAN_EMULATED", name, sizeof name);
  return n > 0 && n < sizeof name ? std::string(name, n) : std::string();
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
// addresses have (8 on i386, 16 on x86_64).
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
#if defined(__i386__)
int __cdecl FaultInto();
int __cdecl FaultBound();
#endif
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
int __cdecl ReturnWithDirectionSet();
int __cdecl ReturnWithGarbageFramePointer();
int __cdecl ReturnPoppingEightBytes();
int __cdecl ReturnWithFullX87Stack();
int __cdecl ReturnWithMmxState();
int __cdecl FaultAfterTrashingRegisters();
int __cdecl DivideUnderFaultingUnwindFrame();

#if defined(__x86_64__)
// RBX, RBP, RDI, RSI, R12-R15; XMM6-XMM15 as two halves each.
struct ProbeResult {
  unsigned long long gpr[8];
  unsigned long long xmm[10][2];
  unsigned long long rsp_before, rsp_after;
  unsigned long long flags;  // right after the call
};
#else
struct ProbeResult {
  unsigned long ebx, esi, edi, ebp;
  unsigned long esp_before, esp_after;
  unsigned long flags;  // right after the call
};
#endif
int __cdecl ProbeRegisters(int(__cdecl* call)(ForeignFunction), ForeignFunction fn,
                           ProbeResult* out);
int __cdecl ProbeEnter(region_detail::RegionState* state, ForeignFunction fn, ProbeResult* out);
// The head of the i386 handler chain; always null on x86_64, which has none.
void* __cdecl CurrentHandlerChain();
int __cdecl CallUnderFrame(void* handler, ForeignFunction fn);
// fn under a frame that takes every exception and then returns
// kTakenByFrame.
int __cdecl CallUnderTakingFrame(ForeignFunction fn);
}
constexpr int kTakenByFrame = TAKEN_BY_FRAME;

inline int __cdecl RaiseAccessViolation() {
  ULONG_PTR info[2] = {0, 0x1234};
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, info);
  return 0;
}

// An inner region that accepts only integer errors, around a fault it must
// decline.
inline int __cdecl InnerRegionAroundAccessViolation() {
  return CallInRegion<EIntError>(RaiseAccessViolation);
}

extern "C" int __cdecl RegionCatchO2(ForeignFunction fn);

// Whether every register and the stack pointer a probe watched came back
// with the value the probe loaded, and the direction flag clear.
inline ::testing::AssertionResult RegistersIntact(const ProbeResult& r) {
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  bool ok = true;
  auto check = [&](const char* name, unsigned long long got, unsigned long long want) {
    if (got == want) return;
    if (ok) result = ::testing::AssertionFailure();
    ok = false;
    std::ostringstream text;
    text << std::hex << name << " 0x" << got << " (expected 0x" << want << ") ";
    result << text.str();
  };
#if defined(__x86_64__)
  static const char* const kGpr[] = {"RBX", "RBP", "RDI", "RSI", "R12", "R13", "R14", "R15"};
  for (int i = 0; i < 8; ++i) check(kGpr[i], r.gpr[i], 0x0B0B0B0B00000000ull + i + 1);
  for (int i = 0; i < 10; ++i) {
    const std::string name = "XMM" + std::to_string(i + 6);
    check((name + ".lo").c_str(), r.xmm[i][0], 0xC0C0C0C000000000ull + i + 6);
    check((name + ".hi").c_str(), r.xmm[i][1], 0xC0C0C0C000000000ull + i + 6);
  }
  check("RSP", r.rsp_after, r.rsp_before);
#else
  check("EBX", r.ebx, 0x0B0B0B0Bu);
  check("ESI", r.esi, 0x05151515u);
  check("EDI", r.edi, 0x0D1D1D1Du);
  check("EBP", r.ebp, 0x0BBB0BBBu);
  check("ESP", r.esp_after, r.esp_before);
#endif
  check("DF", r.flags & 0x400, 0);
  return result;
}

// The x87 control word after the region took an exception: 0x1332 on
// i386; on x86_64 the one the region was entered with.
inline unsigned short X87ControlWordAfterFault(unsigned short at_entry) {
#if defined(__x86_64__)
  return at_entry & common::kX87DefinedFields;
#else
  (void)at_entry;
  return 0x1332;
#endif
}
