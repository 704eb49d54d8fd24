#include "runtime/exceptions.h"

#include <windows.h>

#include "runtime/fault_table.h"

namespace {

long created_count = 0;
long live_count = 0;

}  // namespace

bool ExceptionClass::InheritsFrom(const ExceptionClass& ancestor) const noexcept {
  for (const ExceptionClass* c = this; c != nullptr; c = c->parent) {
    if (c == &ancestor) return true;
  }
  return false;
}

Exception::Exception(const UnicodeString& message) : message_(message) {
  __atomic_add_fetch(&created_count, 1, __ATOMIC_RELAXED);
  __atomic_add_fetch(&live_count, 1, __ATOMIC_RELAXED);
}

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

EExternal::EExternal(const EXCEPTION_RECORD& record)
    : EExternal(FaultMessage(record), record.ExceptionCode, record.ExceptionAddress) {}

EAccessViolation::EAccessViolation(const EXCEPTION_RECORD& record)
    : EAccessViolation(FaultMessage(record), record.ExceptionCode, record.ExceptionAddress,
                       AccessWasWrite(record), ::AccessedAddress(record)) {}
