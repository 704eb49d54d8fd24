// The i386 back end of the protected region: the handler that RegionEnter
// (region_i386.S) puts on the thread's FS:[0] chain.
#include <windows.h>

#include <cstddef>

#include "runtime/i386_frame.inc"
#include "runtime/region.h"
#include "runtime/thread_block.h"

using fp_modes::kX87ReservedBit;
using fp_modes::kX87StateToReset;
using region_detail::RegionState;

namespace {

// The registration record as RegionEnter lays it out.
struct RegionRecord {
  RegionRecord* next;
  void* handler;
  RegionState* state;
  void* frame_pointer;
  void* previous_frame;  // the thread's slot before this frame took it
};

// Where region_i386.S finds the modes it keeps, and how it lays out
// the record and finds its own frame again from it.
constexpr size_t kModes = offsetof(RegionState, modes);
static_assert(kModes + offsetof(fp_modes::State, mxcsr) == REGION_STATE_MXCSR &&
                  kModes + offsetof(fp_modes::State, x87_control) == REGION_STATE_X87_CONTROL &&
                  kModes + offsetof(fp_modes::State, x87_status) == REGION_STATE_X87_STATUS,
              "region_i386.S relies on this layout");
constexpr size_t kStack = offsetof(RegionState, stack);
static_assert(kStack + offsetof(thread_block::StackBounds, base) == REGION_STATE_STACK_BASE &&
                  kStack + offsetof(thread_block::StackBounds, limit) == REGION_STATE_STACK_LIMIT &&
                  kStack + offsetof(thread_block::StackBounds, deallocation) ==
                      REGION_STATE_DEALLOCATION_STACK,
              "region_i386.S relies on this layout");
static_assert(offsetof(RegionRecord, frame_pointer) == RECORD_FRAME_POINTER &&
                  offsetof(RegionRecord, handler) == RECORD_HANDLER &&
                  FRAME_RECORD + static_cast<int>(offsetof(RegionRecord, previous_frame)) ==
                      FRAME_PREVIOUS &&
                  FRAME_RECORD + static_cast<int>(sizeof(RegionRecord)) == FRAME_SAVED_EDI,
              "region_i386.S relies on this layout");

}  // namespace

extern "C" {
extern char RegionCodeEnd[];
[[noreturn]] void __cdecl RegionResume(RegionRecord* record);
EXCEPTION_DISPOSITION __cdecl RegionHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                            void*) noexcept;
}

// Runs inside the operating system's dispatcher, possibly on the last page
// of an exhausted stack: no C++ exception may leave it and it keeps its
// frame small.
extern "C" EXCEPTION_DISPOSITION __cdecl RegionHandler(EXCEPTION_RECORD* record, void* frame,
                                                       CONTEXT*, void*) noexcept {
  RegionRecord* reg = static_cast<RegionRecord*>(frame);
  RegionState* state = reg->state;
  // Before any code of ours reads them, the object's making included.
  if (state->slots != nullptr) thread_slots::RestoreValues(*state->slots);
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    // Our own unwind stops short of this frame, so an outer frame is
    // abandoning the region.
    region_detail::Abandon(*state);
    thread_block::PutBackStackBounds(state->stack);
    thread_block::Write(RegionSlotOffset, reg->previous_frame);
    return ExceptionContinueSearch;
  }
  // A fault of the frame's own code on its way out (its record is still on
  // the chain there) is not foreign code's: taking it would resume into the
  // same code again.
  if (region_detail::RaisedByFrame(record->ExceptionAddress)) {
    return ExceptionContinueSearch;
  }
  if (!region_detail::Take(*state, *record)) return ExceptionContinueSearch;
  // Only an exception the region takes resets the x87 unit: a declined one
  // may still be continued where it was raised, by a frame further out,
  // and the code there must find its registers and modes as it left them.
  // With the default word in force, the stack's top at register 0 and no
  // flag up, emptying the registers leaves what FNINIT and FLDCW would, at
  // a fraction of their cost.
  static const unsigned short control_word = kDefault8087CW;
  unsigned short control, status;
  __asm__ __volatile__("fnstcw %0\n\tfnstsw %1" : "=m"(control), "=m"(status));
  if ((control | kX87ReservedBit) == (kDefault8087CW | kX87ReservedBit) &&
      (status & kX87StateToReset) == 0) {
    __asm__ __volatile__("emms");
  } else {
    __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(control_word));
  }
  RtlUnwind(frame, nullptr, record, nullptr);
  RegionResume(reg);
}
