// The C++ run-time's own per-thread state for exceptions, made at start-up.
//
// The first throw on a thread takes a thread-local slot of the run-time's
// (the exception globals live in emulated TLS on this toolchain) and, once
// per process, the unwinder's tables. Made lazily, they would be made at the
// first fault of a press, when a library may have taken every TLS index of
// the process: the run-time then aborts and the program ends without a word.
// The presses run on the main thread, so one throw here makes all of it.
#include "runtime/messages.h"

namespace {

struct ExceptionsStartup {
  ExceptionsStartup() {
    try {
      throw 0;
    } catch (int) {
    }
  }
};

// After the start-up texts, ahead of the program's own objects.
constexpr int kExceptionsStartupInitPriority = kStartupTextsInitPriority + 10;
ExceptionsStartup exceptions_startup __attribute__((init_priority(kExceptionsStartupInitPriority)));

}  // namespace
