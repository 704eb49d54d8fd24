#include "runtime/exceptions.h"

#include <windows.h>

#include <new>

#include "runtime/messages.h"

namespace {

long created_count = 0;
long live_count = 0;

template <class T>
Exception* ConstructFixed(void* where, const EXCEPTION_RECORD& record, const UnicodeString& text) {
  return new (where) T(text, record.ExceptionCode, record.ExceptionAddress);
}

// The module file name without its folder when `address` lies in committed
// memory whose allocation base is a loaded module; empty otherwise.
UnicodeString ModuleNameAt(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) != sizeof info) return UnicodeString();
  if (info.State != MEM_COMMIT || info.AllocationBase == nullptr) return UnicodeString();
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(static_cast<HMODULE>(info.AllocationBase), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return UnicodeString();
  DWORD start = n;
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
  return UnicodeString(path + start, static_cast<int>(n - start));
}

Exception* ConstructAccessViolation(void* where, const EXCEPTION_RECORD& record) {
  const bool write = record.NumberParameters >= 1 && record.ExceptionInformation[0] != 0;
  const void* accessed = record.NumberParameters >= 2
                             ? reinterpret_cast<const void*>(record.ExceptionInformation[1])
                             : nullptr;
  const UnicodeString access =
      LoadRuntimeString(write ? messages::kAccessWrite : messages::kAccessRead);
  const UnicodeString module = ModuleNameAt(record.ExceptionAddress);
  UnicodeString text;
  if (!module.IsEmpty()) {
    text = Format(LoadRuntimeString(messages::kAccessViolationModule),
                  {static_cast<const void*>(record.ExceptionAddress), module, access, accessed});
  } else {
    text = Format(LoadRuntimeString(messages::kAccessViolation),
                  {static_cast<const void*>(record.ExceptionAddress), access, accessed});
  }
  return new (where)
      EAccessViolation(text, record.ExceptionCode, record.ExceptionAddress, write, accessed);
}

Exception* ConstructExternalException(void* where, const EXCEPTION_RECORD& record) {
  UnicodeString text =
      Format(LoadRuntimeString(messages::kExternalException), {record.ExceptionCode});
  return new (where) EExternalException(text, record.ExceptionCode, record.ExceptionAddress);
}

#define FIXED(T, field)                                               \
  [](void* where, const EXCEPTION_RECORD& record) {                   \
    return ConstructFixed<T>(where, record, RuntimeMessages().field); \
  }

#define DEFINE_CLASS(T, parent, construct) \
  const ExceptionClass k##T = {parent, #T, typeid(T), sizeof(T), construct};

DEFINE_CLASS(Exception, nullptr, nullptr)
DEFINE_CLASS(EConvertError, &kException, nullptr)
DEFINE_CLASS(EExternal, &kException, nullptr)
DEFINE_CLASS(EIntError, &kEExternal, nullptr)
DEFINE_CLASS(EDivByZero, &kEIntError, FIXED(EDivByZero, divByZero))
DEFINE_CLASS(ERangeError, &kEIntError, FIXED(ERangeError, rangeError))
DEFINE_CLASS(EIntOverflow, &kEIntError, FIXED(EIntOverflow, intOverflow))
DEFINE_CLASS(EMathError, &kEExternal, nullptr)
DEFINE_CLASS(EInvalidOp, &kEMathError, FIXED(EInvalidOp, invalidOp))
DEFINE_CLASS(EZeroDivide, &kEMathError, FIXED(EZeroDivide, zeroDivide))
DEFINE_CLASS(EOverflow, &kEMathError, FIXED(EOverflow, overflow))
DEFINE_CLASS(EUnderflow, &kEMathError, FIXED(EUnderflow, underflow))
DEFINE_CLASS(EPrivilege, &kEExternal, FIXED(EPrivilege, privilege))
DEFINE_CLASS(EStackOverflow, &kEExternal, FIXED(EStackOverflow, stackOverflow))
DEFINE_CLASS(EControlC, &kEExternal, FIXED(EControlC, controlC))
DEFINE_CLASS(EAccessViolation, &kEExternal, ConstructAccessViolation)
DEFINE_CLASS(EExternalException, &kEExternal, ConstructExternalException)

}  // namespace

#define CLASS_INFO(T) \
  const ExceptionClass& T::ClassInfo() noexcept { return k##T; }

CLASS_INFO(Exception)
CLASS_INFO(EConvertError)
CLASS_INFO(EExternal)
CLASS_INFO(EIntError)
CLASS_INFO(EDivByZero)
CLASS_INFO(ERangeError)
CLASS_INFO(EIntOverflow)
CLASS_INFO(EMathError)
CLASS_INFO(EInvalidOp)
CLASS_INFO(EZeroDivide)
CLASS_INFO(EOverflow)
CLASS_INFO(EUnderflow)
CLASS_INFO(EPrivilege)
CLASS_INFO(EStackOverflow)
CLASS_INFO(EControlC)
CLASS_INFO(EAccessViolation)
CLASS_INFO(EExternalException)

bool ExceptionClass::InheritsFrom(const ExceptionClass& ancestor) const noexcept {
  for (const ExceptionClass* c = this; c != nullptr; c = c->parent) {
    if (c == &ancestor) return true;
  }
  return false;
}

const ExceptionClass& ClassForExceptionCode(unsigned long code) noexcept {
  switch (code) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return kEDivByZero;
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return kERangeError;
    case EXCEPTION_INT_OVERFLOW:
      return kEIntOverflow;
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_STACK_CHECK:
      return kEInvalidOp;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return kEZeroDivide;
    case EXCEPTION_FLT_OVERFLOW:
      return kEOverflow;
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_UNDERFLOW:
      return kEUnderflow;
    case EXCEPTION_PRIV_INSTRUCTION:
      return kEPrivilege;
    case EXCEPTION_STACK_OVERFLOW:
      return kEStackOverflow;
    case STATUS_CONTROL_C_EXIT:
      return kEControlC;
    case EXCEPTION_ACCESS_VIOLATION:
      return kEAccessViolation;
    default:
      return kEExternalException;
  }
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
    : Exception(message), code_(code), address_(address) {}
