#include "runtime/fault_table.h"

#include <windows.h>

#include "runtime/dynlib.h"
#include "runtime/format.h"

// The names in fault_table.h are the system's.
static_assert(fault_code::kIntDivideByZero == EXCEPTION_INT_DIVIDE_BY_ZERO);
static_assert(fault_code::kArrayBoundsExceeded == EXCEPTION_ARRAY_BOUNDS_EXCEEDED);
static_assert(fault_code::kIntOverflow == EXCEPTION_INT_OVERFLOW);
static_assert(fault_code::kFltInexactResult == EXCEPTION_FLT_INEXACT_RESULT);
static_assert(fault_code::kFltInvalidOperation == EXCEPTION_FLT_INVALID_OPERATION);
static_assert(fault_code::kFltStackCheck == EXCEPTION_FLT_STACK_CHECK);
static_assert(fault_code::kFltDivideByZero == EXCEPTION_FLT_DIVIDE_BY_ZERO);
static_assert(fault_code::kFltOverflow == EXCEPTION_FLT_OVERFLOW);
static_assert(fault_code::kFltDenormalOperand == EXCEPTION_FLT_DENORMAL_OPERAND);
static_assert(fault_code::kFltUnderflow == EXCEPTION_FLT_UNDERFLOW);
static_assert(fault_code::kPrivInstruction == EXCEPTION_PRIV_INSTRUCTION);
static_assert(fault_code::kStackOverflow == EXCEPTION_STACK_OVERFLOW);
static_assert(fault_code::kControlCExit == STATUS_CONTROL_C_EXIT);
static_assert(fault_code::kAccessViolation == EXCEPTION_ACCESS_VIOLATION);

namespace {

// The first row with the code wins, and a code without a row gets kUnlistedFault, so callers need
// no check for a missing one. Being constexpr lets RaiseStringIndexError test its row at compile
// time.
constexpr const FaultRow& RowOf(unsigned long code) noexcept {
  for (const FaultRow& row : kFaultTable) {
    if (row.code == code) return row;
  }
  return kUnlistedFault;
}

// The module file name without its folder when `address` lies in committed
// memory whose allocation base is a loaded module; empty otherwise.
UnicodeString ModuleNameAt(const void* address) {
  const HMODULE module = ModuleHolding(address);
  if (module == nullptr) return UnicodeString();
  const std::wstring path = ModulePath(module);
  const std::size_t start = path.find_last_of(L"\\/") + 1;  // 0 without a separator
  return UnicodeString(path.c_str() + start, static_cast<int>(path.size() - start));
}

UnicodeString AccessViolationMessage(const EXCEPTION_RECORD& record, unsigned message) {
  // A record raised by hand may carry neither the access nor the address:
  // a text made from the missing ones would tell of a read of address 0.
  if (record.NumberParameters < 2) return StartupText(RUNTIME_MSG_ACCESS_VIOLATION_PLAIN);
  const void* accessed = EAccessViolation::AccessedIn(record);
  const UnicodeString access = LoadRuntimeString(
      EAccessViolation::WriteIn(record) ? RUNTIME_MSG_ACCESS_WRITE : RUNTIME_MSG_ACCESS_READ);
  const void* at = record.ExceptionAddress;
  const UnicodeString module = ModuleNameAt(at);
  if (module.IsEmpty()) return Format(LoadRuntimeString(message), {at, access, accessed});
  return Format(LoadRuntimeString(RUNTIME_MSG_ACCESS_VIOLATION_MODULE),
                {at, module, access, accessed});
}

}  // namespace

const FaultRow& FaultRowFor(unsigned long code) noexcept { return RowOf(code); }

const ExceptionClass& ClassForExceptionCode(unsigned long code) noexcept {
  return FaultRowFor(code).cls;
}

UnicodeString FaultMessage(const FaultRow& row, const EXCEPTION_RECORD& record) {
  switch (row.text) {
    case FaultText::kStartup:
      return StartupText(row.message);
    case FaultText::kAccess:
      return AccessViolationMessage(record, row.message);
    case FaultText::kCode:
      break;
  }
  return Format(LoadRuntimeString(row.message), {record.ExceptionCode});
}

void RaiseStringIndexError() {
  // The object is the one the processor's array-bounds fault becomes in a
  // region, without an address: no instruction faulted.
  constexpr const FaultRow& row = RowOf(fault_code::kArrayBoundsExceeded);
  // The throw below names its class and text kind outright, so a table row changed to another
  // class or kind stops the build here.
  static_assert(&row.cls == &ERangeError::kClass && row.text == FaultText::kStartup,
                "a string's index error is thrown as an ERangeError with a start-up text");
  throw ERangeError(StartupText(row.message), row.code, nullptr);
}
