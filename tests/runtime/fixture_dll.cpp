// A foreign module that faults inside itself: the host loads it, lets it
// fault, releases it and must still hold a valid message.
#include <windows.h>

extern "C" __declspec(dllexport) int __cdecl ReadBadPointer() {
  return *reinterpret_cast<volatile int*>(0x50);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
