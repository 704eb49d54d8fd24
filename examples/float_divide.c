/* Unmasks the floating-point division-by-zero exception and divides 1.0 by
   0.0: a floating-point fault (0xC000008E) instead of the usual infinity.
   The 32-bit build divides on the x87 unit, the 64-bit one with SSE; the
   C run-time's _controlfp unmasks it on the unit the build uses.

     i686-w64-mingw32-gcc -O2 -shared -o float_divide.dll float_divide.c
     x86_64-w64-mingw32-gcc -O2 -shared -o float_divide.dll float_divide.c */
#include <float.h>

__declspec(dllexport) int TestFunc(void) {
  _controlfp(_MCW_EM & ~_EM_ZERODIVIDE, _MCW_EM);
  volatile double zero = 0.0;
  volatile double quotient = 1.0 / zero;
  return (int)quotient;
}
