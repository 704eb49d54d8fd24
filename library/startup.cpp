// The image entry point. The library links no C run-time, so this is all the
// start-up support it has: it brings the thread's floating-point state into
// a known shape before the library's own code can see a notification, and
// hands every notification on.
#include <windows.h>

#include "runtime/fp_modes.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

namespace {

// Initialisation cannot fail: it only drops pending x87 exception flags, so
// a fault left pending by the loading code cannot surface inside us. The
// control word and MXCSR stay as the caller set them.
bool Initialise() {
  FP_MODES_CLEAR_PENDING_X87_FLAGS();
  return true;
}

// Nothing was taken, so nothing is given back.
void TearDown() {}

}  // namespace

extern "C" BOOL WINAPI KrellixStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
    case DLL_THREAD_ATTACH:
      if (!Initialise()) return FALSE;
      return DllMain(instance, reason, reserved);
    default: {
      BOOL result = DllMain(instance, reason, reserved);
      TearDown();
      return result;
    }
  }
}
