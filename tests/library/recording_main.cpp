// A DllMain that records what it is handed, linked with the library's own
// start-up support in place of the library's DllMain, which does nothing
// anyone could see.
#include <windows.h>

#include <iterator>

#include "entry_record.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  auto* record = reinterpret_cast<EntryRecord*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), ENTRY_RECORD_EXPORT)));
  if (record == nullptr) return TRUE;
  WORD status;
  __asm__ __volatile__("fnstsw %0" : "=m"(status));
  LONG n = InterlockedIncrement(&record->count) - 1;
  if (n < static_cast<LONG>(std::size(record->calls))) {
    record->calls[n] = {instance, reason, reserved, GetCurrentThreadId(), status};
  }
  return TRUE;
}
