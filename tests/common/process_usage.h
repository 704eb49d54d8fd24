// What a process holds, measured so that each figure means the same under
// Windows and under Wine. Wine answers GetProcessHandleCount, PrivateUsage
// and GetGuiResources with 0; where the system's own count reads 0 the
// figure is found another way, and a figure that still reads 0 means "not
// measurable here", never "none".
#pragma once

#include <windows.h>

#include <string>

namespace common {

// Open kernel handles: every handle value asked about with
// GetHandleInformation. Handle values are multiples of 4 and are reused
// lowest first, so the scan ends after a long run (16,384) of closed values.
DWORD OpenHandleCount();

// The private commit charge in bytes: PrivateUsage, or where that reads 0
// the committed private regions of the address space, summed.
SIZE_T CommitCharge();

// GDI objects: GetGuiResources, or else every 16-bit handle index asked
// about with GetObjectType (Wine takes a handle without its upper word as
// "any generation", and its GDI table is per process).
DWORD GdiObjectCount();

// USER objects: GetGuiResources, or else every USER handle index asked about
// as a window of this process, a menu, an icon or cursor and an accelerator
// table (the kinds a program creates and can leak; hooks and other kinds
// are not seen).
DWORD UserObjectCount();

// Bytes in blocks in use in all of the process's heaps, walked with HeapWalk.
SIZE_T HeapBytesInUse();

struct ProcessUsage {
  DWORD handles = 0;
  SIZE_T commit = 0;
  DWORD gdi = 0;
  DWORD user = 0;
};

// The measures a caller asks for; the USER scan costs a few hundred
// milliseconds under Wine, the others almost nothing.
enum UsageMeasure : unsigned {
  kHandles = 1,
  kCommit = 2,
  kGdiObjects = 4,
  kUserObjects = 8,
  kAllMeasures = 15,
};

ProcessUsage MeasureProcessUsage(unsigned measures = kAllMeasures);

// A page or two of bookkeeping (the loader's and the heap's own) may come and
// go between two readings; anything beyond it is growth.
constexpr SIZE_T kCommitSlack = 2 * 4096;

// "123" or, for a figure that reads 0, "not measurable".
std::string UsageFigure(unsigned long long value);

// The measures asked for, before and after: "handles 52 -> 52, commit
// 3964928 -> 3960832 bytes, ...".
std::string UsageChange(const ProcessUsage& before, const ProcessUsage& after, unsigned measures);

}  // namespace common
