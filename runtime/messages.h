// The run-time's message texts: a string table resource of the program.
//
// The texts of the faults whose message never varies are read once while the
// program starts, before any other static object of the program is built,
// and every exception object of those classes shares that one copy. The
// texts with arguments are read when the fault happens.
#pragma once

#include "runtime/ustring.h"

namespace messages {

// String table entries.
enum : unsigned {
  kExternalException = 65476,      // "%x": the exception code
  kAccessViolationModule = 65486,  // %0:p code, %1:s module, %2:s access, %3:p accessed
  kAccessRead = 65488,
  kAccessWrite = 65489,
  kInvalidOp = 65504,
  kZeroDivide = 65505,
  kOverflow = 65506,
  kUnderflow = 65507,
  kAccessViolation = 65510,  // %0:p code, %1:s access, %2:p accessed
  kStackOverflow = 65512,
  kControlC = 65513,
  kPrivilege = 65514,
  kDivByZero = 65533,
  kRangeError = 65534,
  kIntOverflow = 65535,
};

}  // namespace messages

struct RuntimeTexts {
  UnicodeString divByZero;
  UnicodeString rangeError;
  UnicodeString intOverflow;
  UnicodeString invalidOp;
  UnicodeString zeroDivide;
  UnicodeString overflow;
  UnicodeString underflow;
  UnicodeString privilege;
  UnicodeString stackOverflow;
  UnicodeString controlC;
};

// The texts read at start-up.
const RuntimeTexts& RuntimeMessages() noexcept;

// Reads one entry from the string table of the module that holds the
// run-time (the program). Empty when the entry does not exist.
UnicodeString LoadRuntimeString(unsigned id);
