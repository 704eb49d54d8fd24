// The x86_64 back end of the protected region: the handler that the
// dispatcher finds through RegionEnter's unwind data.
#include <cxxabi.h>
#include <windows.h>

#include <cstddef>

#include "runtime/region.h"
#include "runtime/region_unwind_tables.h"
#include "runtime/thread_block.h"
#include "runtime/x86_64_frame.inc"

using region_detail::RegionState;

namespace {

// The state pointer's slot in RegionEnter's frame, from the establisher
// frame (RSP after the prologue).
constexpr size_t kStateSlot = FRAME_STATE;
// The thread-local slot's value before the frame took it.
constexpr size_t kPreviousSlot = FRAME_PREVIOUS;

// Where region_x86_64.S finds the modes it keeps.
constexpr size_t kModes = offsetof(RegionState, modes);
static_assert(kModes + offsetof(fp_modes::State, mxcsr) == REGION_STATE_MXCSR &&
                  kModes + offsetof(fp_modes::State, x87_control) == REGION_STATE_X87_CONTROL &&
                  kModes + offsetof(fp_modes::State, x87_status) == REGION_STATE_X87_STATUS,
              "region_x86_64.S relies on this layout");
constexpr size_t kStack = offsetof(RegionState, stack);
static_assert(kStack + offsetof(thread_block::StackBounds, base) == REGION_STATE_STACK_BASE &&
                  kStack + offsetof(thread_block::StackBounds, limit) == REGION_STATE_STACK_LIMIT &&
                  kStack + offsetof(thread_block::StackBounds, deallocation) ==
                      REGION_STATE_DEALLOCATION_STACK,
              "region_x86_64.S relies on this layout");

}  // namespace

extern "C" {
EXCEPTION_DISPOSITION RegionHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                    DISPATCHER_CONTEXT* dispatch) noexcept;
}

// Runs inside the operating system's dispatcher, possibly on the last page
// of an exhausted stack: no C++ exception may leave it and it keeps its
// frame small. Registered for dispatch and for unwind (@except, @unwind).
extern "C" EXCEPTION_DISPOSITION RegionHandler(EXCEPTION_RECORD* record, void* frame,
                                               CONTEXT* context,
                                               DISPATCHER_CONTEXT* dispatch) noexcept {
  RegionState* state = *reinterpret_cast<RegionState**>(static_cast<char*>(frame) + kStateSlot);
  // Before any code of ours reads them, the object's making included.
  if (state->slots != nullptr) thread_slots::RestoreValues(*state->slots);
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    // Our own unwind ends at this frame (the target) and resumes in it; any
    // other unwind abandons the region, and may be the first place with
    // room to re-arm after an overflow deeper down.
    if (!(record->ExceptionFlags & EXCEPTION_TARGET_UNWIND)) {
      region_detail::Abandon(*state);
      void* previous = *reinterpret_cast<void**>(static_cast<char*>(frame) + kPreviousSlot);
      thread_block::Write(RegionSlotOffset, previous);
      // Before the guard page's check, which reads them.
      thread_block::PutBackStackBounds(state->stack);
      stack_guard_detail::RearmOnExit();
    }
    return ExceptionContinueSearch;
  }
  // A fault of the frame's own code on its way out is not foreign code's:
  // taking it would resume into the same code again.
  if (region_detail::RaisedByFrame(record->ExceptionAddress)) return ExceptionContinueSearch;
  if (IsGccCppException(*record, frame)) return ExceptionContinueSearch;
  if (!region_detail::Take(*state, *record)) return ExceptionContinueSearch;
  if (__builtin_expect(IsGccCode(record->ExceptionCode), 0)) {
    UnwindWithoutGccCode(*record, frame, context, dispatch);
  }
  // Unwinds every frame below ours (calling their unwind handlers, as
  // Windows requires) and resumes at RegionResume with RSP at our
  // establisher frame. Does not return.
  RtlUnwindEx(frame, RegionResume, record, nullptr, context, dispatch->HistoryTable);
  return ExceptionContinueSearch;
}
