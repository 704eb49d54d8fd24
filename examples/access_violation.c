/* Writes to address 0x10, where nothing is mapped: an access violation
   (0xC0000005) raised inside this library.

     i686-w64-mingw32-gcc -O2 -shared -o access_violation.dll access_violation.c
     x86_64-w64-mingw32-gcc -O2 -shared -o access_violation.dll access_violation.c */
__declspec(dllexport) int TestFunc(void) {
  /* Through a volatile pointer, so that the compiler keeps the store. */
  int *volatile target = (int *)0x10;
  *target = 1;
  return 0;
}
