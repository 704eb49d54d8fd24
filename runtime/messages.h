// The run-time's message texts: a string table resource of the program.
//
// The entry numbers below are those of the string table (messages.rc
// includes this header). The texts of the faults whose message never varies
// (kStartupEntries) are read once while the program starts, before any
// other static object of the program is built, and every exception object
// of those classes shares that one copy. The texts with arguments are read
// when the fault happens.
#ifndef RUNTIME_MESSAGES_H_
#define RUNTIME_MESSAGES_H_

// "%x": the exception code.
#define RUNTIME_MSG_EXTERNAL_EXCEPTION 65476
// %0:p the faulting instruction, %1:s module, %2:s access word, %3:p accessed.
#define RUNTIME_MSG_ACCESS_VIOLATION_MODULE 65486
// An access violation whose record does not say what was accessed.
#define RUNTIME_MSG_ACCESS_VIOLATION_PLAIN 65487
#define RUNTIME_MSG_ACCESS_READ 65488
#define RUNTIME_MSG_ACCESS_WRITE 65489
#define RUNTIME_MSG_INVALID_OP 65504
#define RUNTIME_MSG_ZERO_DIVIDE 65505
#define RUNTIME_MSG_OVERFLOW 65506
#define RUNTIME_MSG_UNDERFLOW 65507
// %0:p the faulting instruction, %1:s access word, %2:p accessed.
#define RUNTIME_MSG_ACCESS_VIOLATION 65510
#define RUNTIME_MSG_STACK_OVERFLOW 65512
#define RUNTIME_MSG_CONTROL_C 65513
#define RUNTIME_MSG_PRIVILEGE 65514
#define RUNTIME_MSG_DIV_BY_ZERO 65533
#define RUNTIME_MSG_RANGE_ERROR 65534
#define RUNTIME_MSG_INT_OVERFLOW 65535

#ifndef RC_INVOKED

#include "runtime/ustring.h"

// The entries read at start-up: the texts without arguments.
inline constexpr unsigned kStartupEntries[] = {
    RUNTIME_MSG_DIV_BY_ZERO,
    RUNTIME_MSG_RANGE_ERROR,
    RUNTIME_MSG_INT_OVERFLOW,
    RUNTIME_MSG_INVALID_OP,
    RUNTIME_MSG_ZERO_DIVIDE,
    RUNTIME_MSG_OVERFLOW,
    RUNTIME_MSG_UNDERFLOW,
    RUNTIME_MSG_PRIVILEGE,
    RUNTIME_MSG_STACK_OVERFLOW,
    RUNTIME_MSG_CONTROL_C,
    RUNTIME_MSG_ACCESS_VIOLATION_PLAIN,
};

constexpr bool IsStartupEntry(unsigned id) noexcept {
  for (unsigned entry : kStartupEntries) {
    if (entry == id) return true;
  }
  return false;
}

// The text of entry `id` as read at start-up, shared by every caller; empty
// for an entry not in kStartupEntries.
const UnicodeString& StartupText(unsigned id) noexcept;

// Reads one entry from the string table of the module that holds the
// run-time (the program). Empty when the entry does not exist.
UnicodeString LoadRuntimeString(unsigned id);

#endif  // RC_INVOKED
#endif  // RUNTIME_MESSAGES_H_
