// What the region's handler shares on every processor whose dispatcher
// steps from frame to frame by unwind tables alone (UNWIND_TABLES in
// cmake/Processor.cmake): GCC raises its C++ exceptions there as
// operating-system exceptions that pass through the region's frame, and
// the region unwinds to itself through RtlUnwindEx. Included by such a
// processor's handler, region_<processor>.cpp, into its own
// translation unit, so that these small tests stay inlined into the
// handler, which runs on every fault.
//
// RegionResume is where the region's frame resumes after its unwind;
// each such processor's frame defines it.
#pragma once

#include <unwind.h>
#include <windows.h>

#include <cstddef>

#include "runtime/thread_block.h"

extern "C" char RegionResume[];

namespace {

// GCC's run-time raises its own C++ exceptions, and the unwinds it starts
// for them, as operating-system exceptions with these codes ("GCC" in the
// low three bytes). They belong to the C++ code around and inside the region
// and must pass it untouched, as GCC raises them:
//   throw, and forced unwind: one parameter, the exception object;
//   unwind (to a landing pad, raised again after every clean-up): four, the
//     object, the target frame, the landing pad and the value it receives.
// The object starts with its class: "GNUCC++\0", or "GNUCC++\x01" for the
// dependent object std::rethrow_exception throws.
constexpr DWORD kGccThrow = 0x20474343;
constexpr DWORD kGccUnwind = 0x21474343;
constexpr DWORD kGccForcedUnwind = 0x22474343;
constexpr unsigned long long kGnuCpp = 0x474E5543432B2B00ull;
constexpr unsigned long long kGnuCppDependent = 0x474E5543432B2B01ull;

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Whether every page of [at, at + size) is committed with `access`, and none
// is a guard page: asked of the system, never found out by touching it.
bool Accessible(ULONG_PTR at, size_t size, DWORD access) noexcept {
  const ULONG_PTR end = at + size;
  if (end < at) return false;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info) {
      return false;
    }
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) ||
        !(info.Protect & access)) {
      return false;
    }
    at = reinterpret_cast<ULONG_PTR>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

// Whether `record` is a C++ exception (or unwind) of a GCC run-time, as that
// run-time raises it. Anything else with one of its codes was raised by
// foreign code; GCC's unwinder would follow its parameters wherever they
// point, so it becomes an exception object like any other foreign code.
// `frame` is the region's establisher frame: an unwind that reaches it is
// bound for a frame further out on this thread's stack.
bool IsGccCppException(const EXCEPTION_RECORD& record, const void* frame) noexcept {
  DWORD parameters;
  switch (record.ExceptionCode) {
    case kGccThrow:
    case kGccForcedUnwind:
      parameters = 1;
      break;
    case kGccUnwind:
      parameters = 4;
      break;
    default:
      return false;
  }
  if (record.NumberParameters != parameters) return false;
  const ULONG_PTR object = record.ExceptionInformation[0];
  if (!Accessible(object, sizeof(_Unwind_Exception), kReadable)) return false;
  unsigned long long cls;
  __builtin_memcpy(&cls, reinterpret_cast<const void*>(object), sizeof cls);
  if (cls != kGnuCpp && cls != kGnuCppDependent) return false;
  if (record.ExceptionCode != kGccUnwind) return true;
  const ULONG_PTR target = record.ExceptionInformation[1];
  const ULONG_PTR stack_base = reinterpret_cast<ULONG_PTR>(thread_block::StackBase());
  return target > reinterpret_cast<ULONG_PTR>(frame) && target < stack_base &&
         Accessible(record.ExceptionInformation[2], 1, kExecutable);
}

// What Windows calls an unwind that comes with no record of its own.
constexpr DWORD kStatusUnwind = 0xC0000027;

bool IsGccCode(DWORD code) noexcept {
  return code == kGccThrow || code == kGccUnwind || code == kGccForcedUnwind;
}

// The unwind to the region for a taken record that bears one of GCC's codes
// but is not GCC's: every frame with a GCC handler that it passes, our own
// handler's among them, would take it for a C++ unwind and follow its
// parameters. Those frames see the plain unwind code instead. Apart, so
// that the usual path keeps its frame small. Does not return.
[[noreturn]] __attribute__((noinline)) void UnwindWithoutGccCode(const EXCEPTION_RECORD& record,
                                                                 void* frame, CONTEXT* context,
                                                                 DISPATCHER_CONTEXT* dispatch) {
  EXCEPTION_RECORD plain = record;
  plain.ExceptionCode = kStatusUnwind;
  plain.NumberParameters = 0;
  RtlUnwindEx(frame, RegionResume, &plain, nullptr, context, dispatch->HistoryTable);
  __builtin_trap();
}

}  // namespace
