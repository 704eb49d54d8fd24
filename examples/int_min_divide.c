/* Divides the smallest int by -1, whose quotient does not fit in an int.
   The processor raises the same divide fault as for a division by zero;
   Windows tells the two apart and reports an integer overflow (0xC0000095),
   Wine reports a division by zero (0xC0000094).

     i686-w64-mingw32-gcc -O2 -shared -o int_min_divide.dll int_min_divide.c
     x86_64-w64-mingw32-gcc -O2 -shared -o int_min_divide.dll int_min_divide.c */
#include <limits.h>

__declspec(dllexport) int TestFunc(void) {
  /* Read at run time, so that the compiler does not fold the division. */
  volatile int dividend = INT_MIN;
  volatile int divisor = -1;
  return dividend / divisor;
}
