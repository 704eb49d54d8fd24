/* A library that behaves: TestFunc returns 42.

     i686-w64-mingw32-gcc -O2 -shared -o returns_42.dll returns_42.c
     x86_64-w64-mingw32-gcc -O2 -shared -o returns_42.dll returns_42.c */
__declspec(dllexport) int TestFunc(void) { return 42; }
