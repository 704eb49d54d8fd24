// The operating-system exceptions the run-time knows: one row per exception
// code, with the class its object has and the string-table entry of its
// message. The protected region asks it for both and makes the object from
// them; the classes and the messages know nothing of it.
#pragma once

#include "runtime/exceptions.h"
#include "runtime/messages.h"
#include "runtime/ustring.h"

struct _EXCEPTION_RECORD;

// How a row's message is made.
enum class FaultText {
  kStartup,  // the entry's text as read at start-up (kStartupEntries), shared
  kAccess,   // an access violation: access word, addresses and module, when it happens
  kCode,     // the exception code put into the entry's text, when it happens
};

struct FaultRow {
  unsigned long code;
  const ExceptionClass& cls;
  unsigned message;  // string table entry
  FaultText text;
};

// The system's exception codes the table lists, by their names in the
// Windows headers (EXCEPTION_*, and STATUS_CONTROL_C_EXIT), which this header
// does not pull in; fault_table.cpp checks each against them.
namespace fault_code {
enum : unsigned long {
  kIntDivideByZero = 0xC0000094,      // EXCEPTION_INT_DIVIDE_BY_ZERO
  kArrayBoundsExceeded = 0xC000008C,  // EXCEPTION_ARRAY_BOUNDS_EXCEEDED
  kIntOverflow = 0xC0000095,          // EXCEPTION_INT_OVERFLOW
  kFltInexactResult = 0xC000008F,     // EXCEPTION_FLT_INEXACT_RESULT
  kFltInvalidOperation = 0xC0000090,  // EXCEPTION_FLT_INVALID_OPERATION
  kFltStackCheck = 0xC0000092,        // EXCEPTION_FLT_STACK_CHECK
  kFltDivideByZero = 0xC000008E,      // EXCEPTION_FLT_DIVIDE_BY_ZERO
  kFltOverflow = 0xC0000091,          // EXCEPTION_FLT_OVERFLOW
  kFltDenormalOperand = 0xC000008D,   // EXCEPTION_FLT_DENORMAL_OPERAND
  kFltUnderflow = 0xC0000093,         // EXCEPTION_FLT_UNDERFLOW
  kPrivInstruction = 0xC0000096,      // EXCEPTION_PRIV_INSTRUCTION
  kStackOverflow = 0xC00000FD,        // EXCEPTION_STACK_OVERFLOW
  kControlCExit = 0xC000013A,         // STATUS_CONTROL_C_EXIT
  kAccessViolation = 0xC0000005,      // EXCEPTION_ACCESS_VIOLATION
};
}  // namespace fault_code

inline constexpr FaultRow kFaultTable[] = {
    {fault_code::kIntDivideByZero, EDivByZero::kClass, RUNTIME_MSG_DIV_BY_ZERO,
     FaultText::kStartup},
    {fault_code::kArrayBoundsExceeded, ERangeError::kClass, RUNTIME_MSG_RANGE_ERROR,
     FaultText::kStartup},
    {fault_code::kIntOverflow, EIntOverflow::kClass, RUNTIME_MSG_INT_OVERFLOW, FaultText::kStartup},
    {fault_code::kFltInexactResult, EInvalidOp::kClass, RUNTIME_MSG_INVALID_OP,
     FaultText::kStartup},
    {fault_code::kFltInvalidOperation, EInvalidOp::kClass, RUNTIME_MSG_INVALID_OP,
     FaultText::kStartup},
    {fault_code::kFltStackCheck, EInvalidOp::kClass, RUNTIME_MSG_INVALID_OP, FaultText::kStartup},
    {fault_code::kFltDivideByZero, EZeroDivide::kClass, RUNTIME_MSG_ZERO_DIVIDE,
     FaultText::kStartup},
    {fault_code::kFltOverflow, EOverflow::kClass, RUNTIME_MSG_OVERFLOW, FaultText::kStartup},
    {fault_code::kFltDenormalOperand, EUnderflow::kClass, RUNTIME_MSG_UNDERFLOW,
     FaultText::kStartup},
    {fault_code::kFltUnderflow, EUnderflow::kClass, RUNTIME_MSG_UNDERFLOW, FaultText::kStartup},
    {fault_code::kPrivInstruction, EPrivilege::kClass, RUNTIME_MSG_PRIVILEGE, FaultText::kStartup},
    {fault_code::kStackOverflow, EStackOverflow::kClass, RUNTIME_MSG_STACK_OVERFLOW,
     FaultText::kStartup},
    {fault_code::kControlCExit, EControlC::kClass, RUNTIME_MSG_CONTROL_C, FaultText::kStartup},
    {fault_code::kAccessViolation, EAccessViolation::kClass, RUNTIME_MSG_ACCESS_VIOLATION,
     FaultText::kAccess},
};

// Every code the table does not list.
inline constexpr FaultRow kUnlistedFault = {0, EExternalException::kClass,
                                            RUNTIME_MSG_EXTERNAL_EXCEPTION, FaultText::kCode};

namespace fault_table_detail {

// A row takes its text from start-up exactly when the messages read its
// entry then: a kStartup row whose entry is not read would give an empty
// message, and an entry read at start-up is a fixed text, which no row
// formats when the fault happens.
constexpr bool StartupRowsMatchStartupEntries() {
  for (const FaultRow& row : kFaultTable) {
    if ((row.text == FaultText::kStartup) != IsStartupEntry(row.message)) return false;
  }
  return !IsStartupEntry(kUnlistedFault.message);
}
static_assert(StartupRowsMatchStartupEntries(),
              "the start-up rows of the fault table and kStartupEntries differ");

}  // namespace fault_table_detail

// The row of `code`, or kUnlistedFault.
const FaultRow& FaultRowFor(unsigned long code) noexcept;

// The class `code` maps to: FaultRowFor(code).cls.
const ExceptionClass& ClassForExceptionCode(unsigned long code) noexcept;

// The message of the object made for `record`, whose code has `row`. The
// texts of kStartup rows are shared, the others made here.
UnicodeString FaultMessage(const FaultRow& row, const _EXCEPTION_RECORD& record);
