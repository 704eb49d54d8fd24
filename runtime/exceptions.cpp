#include "runtime/exceptions.h"

#include <windows.h>

#include "runtime/startup_order.h"
#include "runtime/thread_slots.h"

namespace {

long created_count = 0;
long live_count = 0;

// The C++ run-time's own per-thread state for exceptions, made at start-up.
// The first throw on a thread takes a thread-local slot of the run-time's
// (the exception globals live in emulated TLS on this toolchain) and, once
// per process, the unwinder's state. Made lazily, they would be made at the
// first fault of a press, when a library may have taken every TLS index of
// the process: the run-time then aborts and the program ends without a
// word. The presses run on the main thread, so one throw here makes all of
// it. Every program that can catch an Exception links this unit.
//
// That slot is the program's own from then on: a library that writes into
// it or frees it would leave the next throw reading the library's data, so
// a press puts it back (thread_slots.h).
struct ExceptionsStartup {
  ExceptionsStartup() {
    try {
      throw 0;
    } catch (int) {
    }
    const DWORD runtime_slot = thread_slots::FindEmulatedTlsIndex();
    if (runtime_slot != TLS_OUT_OF_INDEXES) thread_slots::Adopt(runtime_slot);
  }
};

ExceptionsStartup exceptions_startup __attribute__((init_priority(startup_order::kExceptions)));

}  // namespace

bool ExceptionClass::InheritsFrom(const ExceptionClass& ancestor) const noexcept {
  // Descriptors match by address, not name: EDivByZero asked about EExternal passes EIntError and
  // matches on the third step.
  for (const ExceptionClass* c = this; c != nullptr; c = c->Parent) {
    if (c == &ancestor) return true;
  }
  return false;
}

Exception::Exception(const UnicodeString& message) : message_(message) {
  __atomic_add_fetch(&created_count, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&live_count, 1, __ATOMIC_RELAXED);
}

// A copy is destroyed separately, so leaving it uncounted would let the live tally fall below
// zero.
Exception::Exception(const Exception& other) : message_(other.message_) {
  __atomic_add_fetch(&created_count, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&live_count, 1, __ATOMIC_RELAXED);
}

Exception::~Exception() { __atomic_sub_fetch(&live_count, 1, __ATOMIC_RELAXED); }

long Exception::CreatedCount() noexcept {
  return __atomic_load_n(&created_count, __ATOMIC_RELAXED);
}
long Exception::LiveCount() noexcept { return __atomic_load_n(&live_count, __ATOMIC_RELAXED); }

EExternal::EExternal(const UnicodeString& message, unsigned long code, const void* address)
    : Base(message), code_(code), address_(address) {}

EExternal::EExternal(const UnicodeString& message, const EXCEPTION_RECORD& record)
    : EExternal(message, record.ExceptionCode, record.ExceptionAddress) {}

EAccessViolation::EAccessViolation(const UnicodeString& message, const EXCEPTION_RECORD& record)
    : EAccessViolation(message, record.ExceptionCode, record.ExceptionAddress, WriteIn(record),
                       AccessedIn(record)) {}

bool EAccessViolation::WriteIn(const EXCEPTION_RECORD& record) noexcept {
  return record.NumberParameters >= 1 && record.ExceptionInformation[0] != 0;
}

// A record with fewer than two parameters yields null.
const void* EAccessViolation::AccessedIn(const EXCEPTION_RECORD& record) noexcept {
  return record.NumberParameters >= 2
             ? reinterpret_cast<const void*>(record.ExceptionInformation[1])
             : nullptr;
}
