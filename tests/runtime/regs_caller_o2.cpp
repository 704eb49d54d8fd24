// Compiles the same regs_caller.inc text again, this time with suffix O2.
#define CALLER_SUFFIX O2
#include "regs_caller.inc"
