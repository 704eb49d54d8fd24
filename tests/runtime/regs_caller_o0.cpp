// Compiles regs_caller.inc with suffix O0, defined before the include reads it.
#define CALLER_SUFFIX O0
#include "regs_caller.inc"
