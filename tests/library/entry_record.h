// What the recording DllMain writes for each notification its start-up
// support hands on. The test program owns the record and exports it under
// kEntryRecordExport, so it outlives the image that writes to it.
#pragma once

#include <windows.h>

struct EntryCall {
  HINSTANCE instance;
  DWORD reason;
  LPVOID reserved;
  DWORD thread;
  WORD x87_status;  // the status word as DllMain found it
};

struct EntryRecord {
  LONG count;  // may exceed the room: the calls beyond it are only counted
  EntryCall calls[32];
};

#define ENTRY_RECORD_EXPORT "StartupEntryRecord"
