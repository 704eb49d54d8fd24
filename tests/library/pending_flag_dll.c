/* A library loaded ahead of the one under test, whose thread attach leaves a
 * zero-divide flag pending on the x87 unit (masked, so nothing traps): the
 * next library's thread attach starts with it unless its own start-up clears
 * it. The status word it left is kept for the test to see. */
#include <windows.h>

__declspec(dllexport) volatile WORD PendingFlagLeft = 0;

BOOL WINAPI PendingFlagEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_THREAD_ATTACH) {
    static const double one = 1.0, zero = 0.0;
    WORD status;
    __asm__ __volatile__("fldl %1\n\tfdivl %2\n\tfstp %%st(0)\n\tfnstsw %0"
                         : "=m"(status)
                         : "m"(one), "m"(zero));
    PendingFlagLeft = status;
  }
  return TRUE;
}
