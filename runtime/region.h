// The protected region around a call into foreign code.
//
// "Region" names it in prose and code alike, per processor in
// region_<processor>.cpp and .S; "guard" means only the stack's guard page
// (stack_guard.h). What a region calls is a ForeignFunction, the library's
// export among them; the floating-point modes it keeps are fp_modes.h's.
//
// CallInRegion<E>(fn) calls fn under an SEH frame of its own on the i386
// handler chain. An operating-system exception raised while fn runs (in fn
// or in anything it calls, in any module) reaches that frame; its handler
//   - maps the exception code to its class and tests that class and its
//     ancestors against E; no object exists yet at that point,
//   - if E is not among them, lets the search go on to outer frames without
//     touching anything else;
//   - otherwise makes the object, re-initialises the x87 unit and loads the
//     control word 0x1332, unwinds the handler chain down to its own
//     frame, abandons every frame above it and resumes in the host, where
//     the object is thrown as an ordinary C++ exception of its class. The
//     C++ run-time destroys it when the catch that takes it ends.
// A C++ exception thrown by host code called inside the region passes
// through unchanged, whatever its type.
//
// On x86_64 there is no handler chain: the frame (region_x86_64.S) is
// found through its unwind data, and everything else above holds, with one
// difference. Instead of loading 0x1332 the region puts MXCSR and the x87
// control word back to their values at entry, and empties the x87 stack,
// when it takes an exception: the x86_64 calling convention makes both control
// words the caller's to keep, SSE does the floating point there, and the
// x87 unit serves only long double, whose modes the caller chose. GCC
// raises C++ exceptions as operating-system exceptions there; the
// handler leaves them to GCC's unwinder, which unwinds through the frame
// by its unwind data like any other.
//
// The frames between the region and the fault are abandoned without any
// clean-up of theirs: nothing there may need a destructor. Their SEH
// handlers are called to unwind, as Windows requires.
//
// Floating-point modes the foreign code set do not leak into the host. On
// every way out (a normal return, a taken exception, a C++ exception that
// passes through) MXCSR is put back to its value at entry, flags included,
// and so is the x87 control word, with the x87 exception flags raised
// inside cleared; after a taken exception the i386 region loads 0x1332
// instead, as above. A foreign library that unmasks exceptions and returns
// would otherwise make the host's next floating-point operation trap. The
// x87 register stack is emptied (foreign code may leave values or MMX state
// on it) and the direction flag cleared on every way out too. An exception
// the region declines leaves all of it alone: a frame further out may still
// continue the code that raised it.
//
// The frame trusts nothing the foreign code left in a register once it
// returns, its own frame and stack pointer included: it finds itself again
// through a thread-local slot (RegionSlotOffset below), trusted when the
// stack pointer agrees with it; otherwise, the slot being any code's to
// change, it looks for its own frame on the stack, where only it writes
// what tells its frame from others. So a function that returns with EBP or
// RBP garbage, pops more than it was given, or overwrites or frees the
// region's slot, is reported as any that returns, with its result.
//
// A stack overflow is caught like any other exception; stack_guard.h says
// how the region keeps the stack's guard page for it.
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "runtime/exceptions.h"
#include "runtime/fp_modes.h"
#include "runtime/stack_guard.h"
#include "runtime/thread_block.h"
#include "runtime/thread_slots.h"

namespace region_detail {

// What the region's frame and its handler share. Lives in the frame of the
// region's caller, above the registration record, so it survives the
// abandoning of everything below.
struct RegionState {
  const ExceptionClass* accepted;
  Exception* object;  // set by the handler when it took the exception
  const ExceptionClass* cls;
  unsigned long code;
  // The floating-point modes the frame found at entry, written by the frame
  // and put back on every way out of the region.
  fp_modes::State modes;
  // The thread block's stack bounds at entry, the thread's own (every way
  // out of a region and the press's steps around the library's DllMain put
  // them back): written by the frame, which puts back on every way out
  // what the foreign code changed (thread_block::PutBackStackBounds says
  // which changes stand). Left wrong, they make the system's dispatcher
  // refuse every handler of a later call, or take its overflow for another
  // guard-page fault.
  thread_block::StackBounds stack;
  // The program's own thread slots as they were just before fn ran, or
  // null when the caller does not keep them: their values come back before
  // the first code of ours runs after fn, on every way out (the handler,
  // the frame's check after a long call), and a freed index is taken back
  // once the frame has returned. Only our C++ code reads it (the frames
  // hand the handler and RegionCheckAfterLongCall the state's address), so
  // no offset in <processor>_frame.inc names it.
  const thread_slots::Noted* slots;
};

// The outcome of one call in the region: the object made for an accepted
// operating-system exception, or null when fn returned `result`.
// Two words, so that it comes back in registers on i386, and each stored
// and read whole on x86_64 (an int in a word's slot is read back as the
// whole word, which waits for the store); the object's class is its
// dynamic type.
struct Outcome {
  Exception* object;
  intptr_t result;
};

// Not noexcept: a C++ exception thrown by host code inside fn passes through.
// Inline, below, so that the outcome stays in registers on x86_64 too.
// With `keep_slots`, the program's own thread slots come back as they were
// just before fn ran (RegionState::slots).
inline Outcome Call(const ExceptionClass& accepted, ForeignFunction fn, bool keep_slots = false);

// How the C++ run-time destroys a thrown object (every class starts with
// its Exception part, and the destructor is virtual).
void _GLIBCXX_CDTOR_CALLABI DestroyObject(void* object);

// Puts back what the frames put back on their own ways out, for the way
// that passes by them (a C++ exception leaving the region): the modes at
// entry, as fp_modes::Restore does. Out of line, and given the whole state,
// so that each region's clean-up is one call.
void RestoreFloatingPointModes(const RegionState& state) noexcept;

// Whether an exception was raised by the region's frame itself on its way
// out, once the foreign call has returned (or on the resume path): never
// foreign code's, and taking it would resume into the same code again. The
// handler leaves such a fault to the frames outside. An overflow raised by
// the call's own push of its return address is still the region's to take.
bool RaisedByFrame(const void* address) noexcept;

// Destroys and frees an object the handler made that will never be thrown.
void DiscardObject(Exception* object) noexcept;

// The frame puts the floating-point modes back on its own two ways out; a
// C++ exception leaving it takes neither, so this clean-up in the frame
// above does it. On x86_64 it is the only code of ours that runs in the
// host's context on that path: the unwinder restores MXCSR from the context
// it captured when the exception was raised, after any handler ran.
struct ModesBackOnUnwind {
  const RegionState& state;
  bool unwinding = true;
  ~ModesBackOnUnwind() {
    if (__builtin_expect(unwinding, 0)) {
      RestoreFloatingPointModes(state);
      if (state.slots != nullptr) thread_slots::Restore(*state.slots);
    }
  }
};

// The slow ways out of Call: an overflow taken, or another exception taken.
void AfterTakenException(const RegionState& state) noexcept;

// What each processor's handler does with an operating-system exception
// that reaches the region's frame. Take tests the class of the record's
// code against the accepted class, before any object exists; only when it
// is accepted does it make the object and record it in `state`, discarding
// one an earlier exception left there (a fault raised while an earlier
// unwind to this frame ran supersedes the one that started it). False when
// the region declines, or when the object cannot be made: then nothing is
// claimed and the search goes on. Abandon discards a pending object when
// another frame unwinds past the region.
bool Take(RegionState& state, const _EXCEPTION_RECORD& record) noexcept;
void Abandon(RegionState& state) noexcept;

// Throws the object made by Call. Inline, so that the throw starts in the
// frame of the region's caller: each frame the unwinder has to walk to the
// catch costs time on every fault.
[[noreturn]] inline void Throw(const Outcome& outcome) {
  __cxxabiv1::__cxa_throw(outcome.object, const_cast<std::type_info*>(&typeid(*outcome.object)),
                          DestroyObject);
}

}  // namespace region_detail

// The region's frame itself, one per processor (region_i386.S on
// i386, region_x86_64.S on x86_64): calls fn under the frame's handler and
// returns its result, or returns with state->object set when the handler
// took an exception. The caller's non-volatile registers (EBX, ESI, EDI,
// EBP and ESP on i386; all of them, XMM6-XMM15 included, on x86_64) come
// back on both paths. On the normal return it makes the stack guard's
// time-gated check of the guard page itself, calling
// RegionCheckAfterLongCall with its state when the call took long enough
// (on i386 in EAX: the frame pushes nothing more below fn's return
// address); when it cannot find itself again it calls RegionFrameLost
// with the stack pointer fn returned with, which ends the program with a
// message naming what the foreign code changed.
#if defined(__i386__)
#define REGION_STATE_IN_EAX __attribute__((regparm(1)))
#else
#define REGION_STATE_IN_EAX
#endif
extern "C" int __cdecl RegionEnter(region_detail::RegionState* state, ForeignFunction fn);
extern "C" void __cdecl RegionCheckAfterLongCall(const region_detail::RegionState* state) noexcept
    REGION_STATE_IN_EAX;
extern "C" [[noreturn]] void __cdecl RegionFrameLost(const char* sp) noexcept;

// Where the region's frame keeps itself while foreign code runs: the offset,
// in the thread's own block, of a thread-local slot the run-time takes at
// start-up (region_startup.cpp). The slot holds the innermost region
// frame of the thread; each frame puts the previous value back on its way
// out, and so does its handler when an outer frame abandons it.
extern "C" ULONG_PTR RegionSlotOffset;

inline region_detail::Outcome region_detail::Call(const ExceptionClass& accepted,
                                                  ForeignFunction fn, bool keep_slots) {
  fn = stack_guard_detail::FunctionToCall(fn);
  // The frame writes the modes, and the handler the rest once it takes an
  // exception: nothing else needs a value before the call.
  RegionState state;
  state.accepted = &accepted;
  state.object = nullptr;
  state.slots = nullptr;
  // Noted after the stack guard's own changes of its slot, just before fn.
  thread_slots::Noted slots;
  if (keep_slots) {
    slots = thread_slots::Note();
    state.slots = &slots;
  }
  ModesBackOnUnwind modes{state};
  const int result = RegionEnter(&state, fn);
  modes.unwinding = false;
  if (__builtin_expect(keep_slots, 0)) thread_slots::Restore(slots);
  if (__builtin_expect(state.object != nullptr, 0)) {
    AfterTakenException(state);
  } else if (__builtin_expect(stack_guard_detail::AnyThreadDisarmed(), 0)) {
    // The foreign code may have caught an overflow from a region deeper
    // down; the frame checked the guard page itself, if the call had the
    // time to take it.
    stack_guard_detail::RearmDisarmedThread();
  }
  return {state.object, result};
}

// The non-template form: `accepted` is the class the region accepts. With
// `keep_slots` (a press), the program's own thread slots come back as they
// were just before fn ran, before any code of ours reads them, and an own
// index fn freed is taken back (thread_slots.h).
inline int CallInRegion(const ExceptionClass& accepted, ForeignFunction fn,
                        bool keep_slots = false) {
  const region_detail::Outcome outcome = region_detail::Call(accepted, fn, keep_slots);
  if (__builtin_expect(outcome.object != nullptr, 0)) region_detail::Throw(outcome);
  return static_cast<int>(outcome.result);
}

template <class E>
inline int CallInRegion(ForeignFunction fn, bool keep_slots = false) {
  static_assert(std::is_base_of<Exception, E>::value, "a region accepts an Exception class");
  static_assert(HasOwnClassInfo<E>::value, "class has no descriptor of its own (EXCEPTION_CLASS)");
  return CallInRegion(E::ClassInfo(), fn, keep_slots);
}
