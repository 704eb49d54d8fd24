#include "runtime/fault_table.h"

#include <windows.h>

#include <memory>

#include "runtime/format.h"

namespace {

// The module file name without its folder when `address` lies in committed
// memory whose allocation base is a loaded module; empty otherwise.
UnicodeString ModuleNameAt(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) != sizeof info) return UnicodeString();
  if (info.State != MEM_COMMIT || info.AllocationBase == nullptr) return UnicodeString();
  const HMODULE module = static_cast<HMODULE>(info.AllocationBase);
  // A module may be loaded from a path of any length the system accepts
  // (up to 32767 characters); a full buffer means the name was cut short.
  wchar_t small[MAX_PATH];
  const wchar_t* path = small;
  DWORD n = GetModuleFileNameW(module, small, MAX_PATH);
  std::unique_ptr<wchar_t[]> large;
  if (n >= MAX_PATH) {
    constexpr DWORD kLongest = 32768;
    large.reset(new wchar_t[kLongest]);
    n = GetModuleFileNameW(module, large.get(), kLongest);
    if (n >= kLongest) return UnicodeString();
    path = large.get();
  }
  if (n == 0) return UnicodeString();
  DWORD start = n;
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
  return UnicodeString(path + start, static_cast<int>(n - start));
}

UnicodeString AccessViolationMessage(const EXCEPTION_RECORD& record, unsigned message) {
  const void* accessed = EAccessViolation::AccessedIn(record);
  const UnicodeString access = LoadRuntimeString(
      EAccessViolation::WriteIn(record) ? RUNTIME_MSG_ACCESS_WRITE : RUNTIME_MSG_ACCESS_READ);
  const void* at = record.ExceptionAddress;
  const UnicodeString module = ModuleNameAt(at);
  if (module.IsEmpty()) return Format(LoadRuntimeString(message), {at, access, accessed});
  return Format(LoadRuntimeString(RUNTIME_MSG_ACCESS_VIOLATION_MODULE),
                {at, module, access, accessed});
}

}  // namespace

const FaultRow& FaultRowFor(unsigned long code) noexcept {
  for (const FaultRow& row : kFaultTable) {
    if (row.code == code) return row;
  }
  return kUnlistedFault;
}

const ExceptionClass& ClassForExceptionCode(unsigned long code) noexcept {
  return FaultRowFor(code).cls;
}

UnicodeString FaultMessage(const FaultRow& row, const EXCEPTION_RECORD& record) {
  switch (row.text) {
    case FaultText::kStartup:
      return StartupText(row.message);
    case FaultText::kAccess:
      return AccessViolationMessage(record, row.message);
    case FaultText::kCode:
      break;
  }
  return Format(LoadRuntimeString(row.message), {record.ExceptionCode});
}
