// A foreign module that faults inside itself: the host loads it, lets it
// fault, releases it and must still hold a valid message.
#include <windows.h>

extern "C" __declspec(dllexport) int __cdecl ReadBadPointer() {
  return *reinterpret_cast<volatile int*>(0x50);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// Recursions that never end, as a tester's library might have: frames of a
// few bytes, and frames of a page each (probed page by page, as the
// compiler does for any frame of a page or more). Each calls itself
// through a pointer the compiler cannot see through, so no loop replaces it.
namespace {
int __cdecl DescendSmall(int depth);
int __cdecl DescendLarge(int depth);
int(__cdecl* volatile descend_small)(int) = DescendSmall;
int(__cdecl* volatile descend_large)(int) = DescendLarge;

int __cdecl DescendSmall(int depth) {
  volatile int local = depth;
  return descend_small(local + 1) + local;
}

int __cdecl DescendLarge(int depth) {
  volatile char local[4096];
  local[depth % sizeof local] = 1;
  return descend_large(depth + 1) + local[0];
}
}  // namespace

extern "C" __declspec(dllexport) int __cdecl RecurseInSmallFrames() { return DescendSmall(0); }
extern "C" __declspec(dllexport) int __cdecl RecurseInPageFrames() { return DescendLarge(0); }
