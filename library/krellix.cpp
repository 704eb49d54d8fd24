// The library's whole purpose: a call that always faults inside this module.
#include <windows.h>

extern "C" int TestFunc() {
  // volatile keeps both values in memory, so the division happens at run
  // time on the processor, with the divisor read back from its slot; no
  // optimisation level can fold or drop it.
  volatile int dividend = 100;
  volatile int divisor = 0;
  return dividend / divisor;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
