/* A DLL whose entry point does nothing: the tests load it beside Krellix to
   tell what the loader itself does from what the library does. */
#include <windows.h>

BOOL WINAPI PlainEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
