// What the protected region needs from the moment the program starts, set up
// ahead of every static object of the program: the thread-local slot its
// frames find themselves through, and, on i386, the run-time's default x87
// control word.
#include <windows.h>

#include "runtime/region.h"
#include "runtime/startup_order.h"
#include "runtime/thread_block.h"
#include "runtime/thread_slots.h"

extern "C" {
ULONG_PTR RegionSlotOffset = 0;
}

namespace {

// The thread block's own TLS array: 64 slots. A slot there is one load away
// from the thread's block, which no code below the region can move; higher
// indexes live in a block of their own and cost a second load.
constexpr DWORD kTebSlots = 64;

struct RegionStartup {
  RegionStartup() {
    // One of the program's own, which a press puts back when a library
    // changes or frees it.
    const DWORD index = thread_slots::Take();
    // The run-time starts before anything of the program's own, with at
    // most the system's libraries loaded: the first 64 slots are not all
    // taken. Should they be, there is no sound place for the region's frame
    // to find itself, and the program stops before it shows anything.
    if (index == TLS_OUT_OF_INDEXES || index >= kTebSlots) {
      FatalAppExitW(0, L"No thread-local slot for the protected region.");
    }
    RegionSlotOffset = thread_block::kTlsSlots + index * sizeof(void*);
#if defined(__i386__)
    // The run-time's own default, in force from start-up as after a caught
    // fault, so that foreign code finds the same x87 state on every call.
    // The word is this file's own object: the instruction loads it from memory.
    static const unsigned short control_word = kDefault8087CW;
    fp_modes::ResetX87(control_word);
#endif
  }
};

RegionStartup region_startup __attribute__((init_priority(startup_order::kRegion)));

}  // namespace
