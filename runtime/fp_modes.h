// The floating-point modes a thread runs with: the state a caller keeps
// around foreign code, how the exception flags pending in it are dropped and
// how kept modes are put back. Everything here that names a processor's
// registers or instructions is behind the one processor chain below; the
// code that keeps and restores modes (the region, the library's start-up)
// names none.
//
// A processor joins by a branch of its own that gives all of it: the State
// (whose fields the region's frame, <processor>_frame.inc, names by
// offset), ClearPendingFloatingPointFlags, FP_MODES_CLEAR_PENDING_X87_FLAGS
// (for the library's start-up, empty where no x87 unit exists), Restore
// and the region's defaults.
//
// The constants are inline: unoptimised, as the library's start-up is
// built, GCC keeps every namespace-scope constant a file can see.
#pragma once

#if defined(__i386__) || defined(__x86_64__)

#include "runtime/fp_modes_x87_sse.inc"

namespace fp_modes {

// The modes found at the entry to foreign code: MXCSR and the x87 control
// and status words.
struct State {
  unsigned mxcsr;
  unsigned short x87_control;
  unsigned short x87_status;
};

// The exception flags of the x87 status word and of MXCSR, which the frames
// test with a byte-wide instruction.
inline constexpr unsigned short kX87ExceptionFlags = FP_EXCEPTION_FLAGS;
static_assert((FP_EXCEPTION_FLAGS & ~0xFF) == 0, "the frames test the flags in one byte");
inline constexpr unsigned short kX87StateToReset = X87_STATE_TO_RESET;
// The control word's reserved bit 6, which some processors read back as 1.
inline constexpr unsigned short kX87ReservedBit = 0x0040;

// Drops the x87 exception flags pending, modes untouched. A statement, not
// a function: the library's start-up is built unoptimised, where even an
// always-inlined call leaves an instruction of its own behind.
#define FP_MODES_CLEAR_PENDING_X87_FLAGS() __asm__ __volatile__("fnclex")

// Re-initialises the x87 unit and loads `control`.
__attribute__((always_inline)) inline void ResetX87(const unsigned short& control) noexcept {
  __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(control));
}

// Puts the modes that `keeper.modes` holds back: MXCSR as it was, the x87
// control word with the x87 exception flags cleared when the word changed
// or flags were raised since, an empty x87 register stack, a clear
// direction flag. Inlined into the one out-of-line copy of whoever keeps
// them, and given the keeper rather than its State: the operands are then
// addressed from the keeper's own pointer, with no second pointer to hold.
template <class Keeper>
__attribute__((always_inline)) inline void Restore(const Keeper& keeper) noexcept {
  __asm__ __volatile__("cld\n\tldmxcsr %0" : : "m"(keeper.modes.mxcsr));
  unsigned short control, status;
  __asm__ __volatile__("fnstcw %0\n\tfnstsw %1" : "=m"(control), "=m"(status));
  if (control == keeper.modes.x87_control &&
      (status & ~keeper.modes.x87_status & kX87ExceptionFlags) == 0) {
    __asm__ __volatile__("emms");
    return;
  }
  // Flags raised inside are cleared before the word is loaded: loading one
  // that masks less would make the next x87 instruction trap on them. EMMS
  // waits too, so it comes after.
  __asm__ __volatile__("fnclex\n\tfldcw %0\n\temms" : : "m"(keeper.modes.x87_control));
}

}  // namespace fp_modes

// Clears the exception flags pending in both units (the x87 status word and
// MXCSR), modes untouched: what a caller does before it hands the thread to
// foreign code that must start alike on every call, whatever the caller's
// own arithmetic raised since the last (a waiting x87 instruction there
// must not trap on the caller's flag once it unmasks it). The region
// itself passes the caller's flags in and leaves them up.
inline void ClearPendingFloatingPointFlags() noexcept {
  unsigned mxcsr;
  __asm__ __volatile__("fnclex\n\tstmxcsr %0" : "=m"(mxcsr));
  mxcsr &= ~static_cast<unsigned>(FP_EXCEPTION_FLAGS);
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}

// The x87 control word the i386 region loads at start-up and after every
// operating-system exception that reaches it.
inline constexpr unsigned short kDefault8087CW = 0x1332;

#else
#error "No floating-point modes are known for this processor: runtime/fp_modes.h needs its branch"
#endif
