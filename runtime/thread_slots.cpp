#include "runtime/thread_slots.h"

#include <atomic>
#include <cstdint>

#include "runtime/thread_block.h"

namespace {

// Constant-initialised, so that a unit's static initialisation can count
// its index before this unit's own has run. A place taken but not yet
// filled holds TLS_OUT_OF_INDEXES and is skipped.
std::atomic<DWORD> own[thread_slots::kOwnSlots] = {TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES,
                                                   TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES};
std::atomic<int> counted{0};
static_assert(thread_slots::kOwnSlots == 4, "the table above has one entry per place");

std::size_t SlotOffset(DWORD index) noexcept {
  return thread_block::kTlsSlots + index * sizeof(void*);
}

bool Readable(const void* at, std::size_t bytes) noexcept {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(at, &info, sizeof info) != sizeof info) return false;
  if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if ((info.Protect & readable) == 0) return false;
  const uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  const uintptr_t start = reinterpret_cast<uintptr_t>(at);
  return start <= end && bytes <= end - start;
}

// libgcc's array of a thread's emulated variables: a count, then the
// address of each variable's storage on this thread.
bool HoldsVariable(const void* array, const void* variable) noexcept {
  // More variables than any program of ours has: a value that says so is
  // not the run-time's array.
  constexpr uintptr_t kMostVariables = 1u << 16;
  if (array == nullptr || !Readable(array, sizeof(uintptr_t))) return false;
  const uintptr_t count = *static_cast<const uintptr_t*>(array);
  if (count == 0 || count > kMostVariables) return false;
  if (!Readable(array, (count + 1) * sizeof(void*))) return false;
  const void* const* entries = static_cast<const void* const*>(array) + 1;
  for (uintptr_t i = 0; i < count; ++i) {
    if (entries[i] == variable) return true;
  }
  return false;
}

// Lives where the run-time keeps every thread_local variable of the
// program: its address is what that slot's array holds.
thread_local char emulated_variable;

// TlsAlloc hands out the lowest free index: taking indices until one is
// above every own index takes back each own one that was free. The others
// taken on the way are freed again.
void TakeBackFreed(const thread_slots::Noted& noted) noexcept {
  DWORD highest = 0;
  uint64_t own_bits = 0;
  for (int i = 0; i < noted.count; ++i) {
    if (noted.index[i] > highest) highest = noted.index[i];
    own_bits |= uint64_t{1} << noted.index[i];
  }
  uint64_t borrowed = 0;
  for (;;) {
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    if (index > highest) {
      TlsFree(index);
      break;
    }
    if ((own_bits & (uint64_t{1} << index)) == 0) borrowed |= uint64_t{1} << index;
  }
  for (DWORD index = 0; borrowed != 0; ++index, borrowed >>= 1) {
    if (borrowed & 1) TlsFree(index);
  }
}

}  // namespace

bool thread_slots::Adopt(DWORD index) noexcept {
  if (index >= kBlockSlots) return false;
  const int place = counted.fetch_add(1, std::memory_order_acq_rel);
  if (place >= kOwnSlots) {
    counted.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  own[place].store(index, std::memory_order_release);
  return true;
}

DWORD thread_slots::Take() noexcept {
  const DWORD index = TlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) Adopt(index);
  return index;
}

DWORD thread_slots::FindEmulatedTlsIndex() noexcept {
  const void* const variable = &emulated_variable;
  for (DWORD index = 0; index < kBlockSlots; ++index) {
    if (HoldsVariable(thread_block::ReadAt(SlotOffset(index)), variable)) return index;
  }
  return TLS_OUT_OF_INDEXES;
}

int thread_slots::OwnCount() noexcept {
  const int count = counted.load(std::memory_order_acquire);
  return count < kOwnSlots ? count : kOwnSlots;
}

DWORD thread_slots::OwnIndex(int i) noexcept { return own[i].load(std::memory_order_acquire); }

thread_slots::Noted thread_slots::Note() noexcept {
  Noted noted;
  noted.count = 0;
  const int count = OwnCount();
  for (int i = 0; i < count; ++i) {
    const DWORD index = OwnIndex(i);
    if (index >= kBlockSlots) continue;
    noted.index[noted.count] = index;
    noted.value[noted.count] = thread_block::ReadAt(SlotOffset(index));
    ++noted.count;
  }
  return noted;
}

void thread_slots::RestoreValues(const Noted& noted) noexcept {
  for (int i = 0; i < noted.count; ++i) {
    const std::size_t offset = SlotOffset(noted.index[i]);
    if (thread_block::ReadAt(offset) != noted.value[i]) thread_block::Write(offset, noted.value[i]);
  }
}

void thread_slots::Restore(const Noted& noted) noexcept {
  if (noted.count == 0) return;
  const DWORD error = GetLastError();
  TakeBackFreed(noted);
  RestoreValues(noted);
  SetLastError(error);
}
