#include "tests/common/process_usage.h"

// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

namespace common {

DWORD OpenHandleCount() {
  // Every value up to a run of 16,384 closed ones past the highest open
  // handle: a process's handles are packed from the bottom, but a program
  // that opened thousands and closed all but one leaves a long hole below
  // it. Each question is a call into the system (a server round trip under
  // Wine), so the scan goes no further.
  constexpr ULONG_PTR kRun = 16384 * 4;
  DWORD open = 0;
  ULONG_PTR end = kRun;
  for (ULONG_PTR value = 4; value < end; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      if (value + kRun > end) end = value + kRun;
    }
  }
  return open;
}

SIZE_T CommitCharge() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters) &&
      counters.PrivateUsage != 0) {
    return counters.PrivateUsage;
  }
  // Wine's PagefileUsage counts the private pages touched, not those
  // committed: memory committed and never written would not show. The
  // address space itself says what is committed and private.
  SIZE_T committed = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) committed += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return committed;
}

DWORD GdiObjectCount() {
  if (DWORD reported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return reported;
  DWORD objects = 0;
  for (ULONG_PTR index = 1; index < 0x10000; ++index) {
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(index)) != 0) ++objects;
  }
  return objects;
}

namespace {

bool IsIconOrCursor(HANDLE h) {
  ICONINFO info;
  if (!GetIconInfo(static_cast<HICON>(h), &info)) return false;
  // GetIconInfo hands out copies of the image's bitmaps.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return true;
}

}  // namespace

DWORD UserObjectCount() {
  if (DWORD reported = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)) return reported;
  // USER handle indices are even and shared by every process of the
  // session; windows of other processes are seen (and keep the scan going)
  // but not counted. Menus, icons and accelerator tables of other processes
  // are not visible at all, so the scan ends only after 1,024 free-looking
  // slots in a row.
  const DWORD self = GetCurrentProcessId();
  DWORD objects = 0;
  int empty = 0;
  for (ULONG_PTR index = 2; index < 0x10000 && empty < 1024; index += 2) {
    const HANDLE h = reinterpret_cast<HANDLE>(index);
    bool seen = true;
    if (IsWindow(static_cast<HWND>(h))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(static_cast<HWND>(h), &owner);
      if (owner == self) ++objects;
    } else if (IsMenu(static_cast<HMENU>(h)) || IsIconOrCursor(h) ||
               CopyAcceleratorTableW(static_cast<HACCEL>(h), nullptr, 0) > 0) {
      ++objects;
    } else {
      seen = false;
    }
    empty = seen ? 0 : empty + 1;
  }
  return objects;
}

SIZE_T HeapBytesInUse() {
  // A fixed list: the walk must not itself allocate from the heaps it walks.
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  SIZE_T total = 0;
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

ProcessUsage MeasureProcessUsage(unsigned measures) {
  ProcessUsage usage;
  if (measures & kHandles) usage.handles = OpenHandleCount();
  if (measures & kCommit) usage.commit = CommitCharge();
  if (measures & kGdiObjects) usage.gdi = GdiObjectCount();
  if (measures & kUserObjects) usage.user = UserObjectCount();
  return usage;
}

std::string UsageFigure(unsigned long long value) {
  return value != 0 ? std::to_string(value) : std::string("not measurable");
}

std::string UsageChange(const ProcessUsage& before, const ProcessUsage& after, unsigned measures) {
  std::string out;
  auto add = [&](unsigned measure, const char* name, unsigned long long b, unsigned long long a,
                 const char* unit) {
    if (!(measures & measure)) return;
    if (!out.empty()) out += ", ";
    out += std::string(name) + " " + UsageFigure(b) + " -> " + UsageFigure(a) + unit;
  };
  add(kHandles, "handles", before.handles, after.handles, "");
  add(kCommit, "commit", before.commit, after.commit, " bytes");
  add(kGdiObjects, "GDI objects", before.gdi, after.gdi, "");
  add(kUserObjects, "USER objects", before.user, after.user, "");
  return out;
}

}  // namespace common
