// The x86-64 back end of the protected region: the handler that the
// dispatcher finds through FaultGuardEnter's unwind data.
#include <cxxabi.h>
#include <unwind.h>
#include <windows.h>

#include <cstddef>

#include "runtime/fault_guard.h"
#include "runtime/thread_block.h"
#include "runtime/x64_frame.inc"

using fault_guard_detail::GuardState;

extern "C" char FaultGuardResume[];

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
  RtlUnwindEx(frame, FaultGuardResume, &plain, nullptr, context, dispatch->HistoryTable);
  __builtin_trap();
}

// The state pointer's slot in FaultGuardEnter's frame, from the establisher
// frame (RSP after the prologue).
constexpr size_t kStateSlot = FRAME_STATE;
// The thread-local slot's value before the frame took it.
constexpr size_t kPreviousSlot = FRAME_PREVIOUS;

// Where fault_guard_x64.S finds the modes it keeps.
static_assert(offsetof(GuardState, mxcsr) == GUARD_STATE_MXCSR &&
                  offsetof(GuardState, x87_control) == GUARD_STATE_X87_CONTROL &&
                  offsetof(GuardState, x87_status) == GUARD_STATE_X87_STATUS,
              "fault_guard_x64.S relies on this layout");
// The guarantee the frame checks for. (The thread block's offsets are
// thread_block.h's own: both read them from one file.)
static_assert(STACK_GUARANTEE == stack_guard_detail::kStackGuarantee,
              "fault_guard_x64.S checks for the stack guard's guarantee");
static_assert(X87_STATE_TO_RESET == fault_guard_detail::kX87StateToReset,
              "fault_guard_x64.S resets the x87 unit on the same bits");

}  // namespace

extern "C" {
EXCEPTION_DISPOSITION FaultGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                        DISPATCHER_CONTEXT* dispatch) noexcept;
}

// Runs inside the operating system's dispatcher, possibly on the last page
// of an exhausted stack: no C++ exception may leave it and it keeps its
// frame small. Registered for dispatch and for unwind (@except, @unwind).
extern "C" EXCEPTION_DISPOSITION FaultGuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                   CONTEXT* context,
                                                   DISPATCHER_CONTEXT* dispatch) noexcept {
  GuardState* state = *reinterpret_cast<GuardState**>(static_cast<char*>(frame) + kStateSlot);
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    // Our own unwind ends at this frame (the target) and resumes in it; any
    // other unwind abandons the region, and may be the first place with
    // room to re-arm after an overflow deeper down.
    if (!(record->ExceptionFlags & EXCEPTION_TARGET_UNWIND)) {
      fault_guard_detail::Abandon(*state);
      void* previous = *reinterpret_cast<void**>(static_cast<char*>(frame) + kPreviousSlot);
      thread_block::Write(FaultGuardSlotOffset, previous);
      stack_guard_detail::RearmOnExit();
    }
    return ExceptionContinueSearch;
  }
  // A fault of the frame's own code on its way out is not foreign code's:
  // taking it would resume into the same code again.
  if (fault_guard_detail::RaisedByFrame(record->ExceptionAddress)) return ExceptionContinueSearch;
  if (IsGccCppException(*record, frame)) return ExceptionContinueSearch;
  if (!fault_guard_detail::Take(*state, *record)) return ExceptionContinueSearch;
  if (__builtin_expect(IsGccCode(record->ExceptionCode), 0)) {
    UnwindWithoutGccCode(*record, frame, context, dispatch);
  }
  // Unwinds every frame below ours (calling their unwind handlers, as
  // Windows requires) and resumes at FaultGuardResume with RSP at our
  // establisher frame. Does not return.
  RtlUnwindEx(frame, FaultGuardResume, record, nullptr, context, dispatch->HistoryTable);
  return ExceptionContinueSearch;
}
