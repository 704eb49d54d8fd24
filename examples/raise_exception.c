/* Raises an exception code of its own, 0xE0001234, with two parameters.
   The program has no class for that code: the memo shows the code alone.

     i686-w64-mingw32-gcc -O2 -shared -o raise_exception.dll raise_exception.c
     x86_64-w64-mingw32-gcc -O2 -shared -o raise_exception.dll raise_exception.c */
#include <windows.h>

__declspec(dllexport) int TestFunc(void) {
  const ULONG_PTR parameters[2] = {1, 2};
  RaiseException(0xE0001234, 0, 2, parameters);
  return 0;
}
