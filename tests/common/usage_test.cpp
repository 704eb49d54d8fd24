// The process measures against objects made on purpose: each must see what
// is made and what is released, and the comparison must call growth a leak
// and a shrink none.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <vector>

#include "tests/common/gtest_helpers.h"
#include "tests/common/process_usage.h"

namespace {

using common::ProcessUsage;

// Also sets the capacity reserved and the byte bounds in the heap test, so the figures there
// follow when it changes.
constexpr int kObjects = 10;

// Takes a single measure, not a mask: whatever is not one of the three named cases, a combination
// of flags included, yields the USER object count.
unsigned long long Figure(const ProcessUsage& u, unsigned measure) {
  switch (measure) {
    case common::kHandles:
      return u.handles;
    case common::kCommit:
      return u.commit;
    case common::kGdiObjects:
      return u.gdi;
    default:
      return u.user;
  }
}

// One row of the table below. Handles of different types travel as `void*`, so one loop can serve
// them all, and each `release` casts back to the type it needs.
struct Leak {
  const char* what;
  unsigned measure;
  std::function<std::vector<void*>()> make;
  std::function<void(void*)> release;
  // Both bounds are inclusive. Equal bounds demand an exact count; the commit row leaves
  // kCommitSlack of room above its 1 MiB.
  unsigned long long least, most;  // growth expected while the objects live
};

// The window is created without WS_VISIBLE, so it stays hidden. It also serves as the parent that
// the child window row cannot do without.
class ProcessUsageMeasures : public ::testing::Test {
 protected:
  // A thread's first top-level window brings an input-method window of the
  // system's own; it is made here, before any reading.
  static void SetUpTestSuite() {
    parent_ = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, nullptr, nullptr);
  }
  static void TearDownTestSuite() { DestroyWindow(parent_); }
  static HWND parent_;
};
HWND ProcessUsageMeasures::parent_ = nullptr;

// Failed creations stay in the list as nulls, so the caller can skip them when releasing and still
// report them afterwards.
std::vector<void*> Repeat(const std::function<void*()>& make) {
  std::vector<void*> made;
  for (int i = 0; i < kObjects; ++i) made.push_back(make());
  return made;
}

TEST_F(ProcessUsageMeasures, SeeObjectsMadeAndReleased) {
  // Checked here because WS_CHILD windows cannot be created under a null parent.
  ASSERT_NE(parent_, nullptr) << GetLastError();
  constexpr SIZE_T kMiB = 1 << 20;
  const HWND parent = parent_;
  const Leak leaks[] = {
      {"events", common::kHandles,
       [] {
         return Repeat([] { return static_cast<void*>(CreateEventW(nullptr, 0, 0, nullptr)); });
       },
       [](void* h) { CloseHandle(h); }, kObjects, kObjects},
      {"1 MiB committed", common::kCommit,
       [] {
         // One region, not kObjects of them. MEM_RELEASE takes a size of 0 and gives back the
         // whole reservation.
         return std::vector<void*>{
             VirtualAlloc(nullptr, kMiB, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)};
       },
       [](void* p) { VirtualFree(p, 0, MEM_RELEASE); }, kMiB, kMiB + common::kCommitSlack},
      {"brushes", common::kGdiObjects,
       [] { return Repeat([] { return static_cast<void*>(CreateSolidBrush(RGB(1, 2, 3))); }); },
       [](void* h) { DeleteObject(h); }, kObjects, kObjects},
      {"menus", common::kUserObjects,
       [] { return Repeat([] { return static_cast<void*>(CreateMenu()); }); },
       [](void* h) { DestroyMenu(static_cast<HMENU>(h)); }, kObjects, kObjects},
      {"child windows", common::kUserObjects,
       [parent] {
         return Repeat([parent] {
           return static_cast<void*>(CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1,
                                                     parent, nullptr, nullptr, nullptr));
         });
       },
       [](void* h) { DestroyWindow(static_cast<HWND>(h)); }, kObjects, kObjects},
  };
  for (const Leak& leak : leaks) {
    SCOPED_TRACE(leak.what);
    // Each row reads its measure three times: before making, while the objects live and after the
    // release. Only the row's own measure is read and compared.
    const ProcessUsage before = common::MeasureProcessUsage(leak.measure);
    ASSERT_TRUE(common::Measurable(before, leak.measure));
    const std::vector<void*> made = leak.make();
    const ProcessUsage during = common::MeasureProcessUsage(leak.measure);
    // Everything is released before the fatal check for nulls, so a row that fails part way does
    // not leave its objects behind.
    for (void* object : made) {
      if (object != nullptr) leak.release(object);
    }
    const ProcessUsage after = common::MeasureProcessUsage(leak.measure);
    for (void* object : made)
      ASSERT_NE(object, nullptr) << "could not make one: " << GetLastError();

    const unsigned long long grown = Figure(during, leak.measure) - Figure(before, leak.measure);
    // The bound is added to the earlier figure instead of testing the difference, because an
    // unsigned difference would wrap if the figure had fallen.
    EXPECT_GE(Figure(during, leak.measure), Figure(before, leak.measure) + leak.least)
        << "grew by " << grown;
    EXPECT_LE(Figure(during, leak.measure), Figure(before, leak.measure) + leak.most)
        << "grew by " << grown;
    EXPECT_FALSE(common::NotGrown(before, during, leak.measure)) << "the leak was not reported";
    EXPECT_TRUE(common::NotGrown(before, after, leak.measure)) << "after the release";
  }
}

// Thousands of handles opened and all but the last closed: the one left
// open lies above a long run of closed values.
TEST(ProcessUsageHandles, SeeAHandleAboveManyClosedValues) {
  constexpr int kClosed = 6000;
  const DWORD before = common::OpenHandleCount();
  ASSERT_GT(before, 0u) << "no open handle found";
  std::vector<HANDLE> events;
  // The `<=` makes 6001 events: 6000 to close and one to keep.
  for (int i = 0; i <= kClosed; ++i) events.push_back(CreateEventW(nullptr, 0, 0, nullptr));
  for (HANDLE h : events) ASSERT_NE(h, nullptr) << "could not make one: " << GetLastError();
  HANDLE kept = events.back();
  events.pop_back();
  for (HANDLE h : events) CloseHandle(h);
  const DWORD during = common::OpenHandleCount();
  CloseHandle(kept);
  // Handle values are multiples of 4, so dividing by 4 gives a position. With 6001 events open at
  // once the highest position is at least 6001; this confirms that the last one made really lies
  // above 6000, without which the count would not exercise the long gap.
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(kept) / 4, static_cast<ULONG_PTR>(kClosed))
      << "the kept handle is not above the closed ones";
  EXPECT_EQ(during, before + 1);
  // Counted afresh after `kept` was closed, so the total must be back where it began.
  EXPECT_EQ(common::OpenHandleCount(), before);
}

TEST(ProcessUsageHeap, SeesBlocksInUse) {
  std::vector<void*> blocks;
  blocks.reserve(kObjects);  // before the first reading: the list itself is no leak
  const SIZE_T before = common::HeapBytesInUse();
  ASSERT_GT(before, 0u) << "no block in use found";
  for (int i = 0; i < kObjects; ++i) blocks.push_back(HeapAlloc(GetProcessHeap(), 0, 1000));
  const SIZE_T during = common::HeapBytesInUse();
  for (void* b : blocks) HeapFree(GetProcessHeap(), 0, b);
  const SIZE_T after = common::HeapBytesInUse();
  // Ten blocks of 1000 bytes must add at least 10000 bytes and fewer than 11000, which leaves
  // under 100 bytes a block for overhead.
  EXPECT_GE(during, before + kObjects * 1000) << "before " << before;
  EXPECT_LT(during, before + kObjects * 1100) << "before " << before;
  EXPECT_EQ(after, before);
}

TEST(ProcessUsageComparison, GrowthFailsAndAShrinkPasses) {
  constexpr unsigned kAll = common::kAllMeasures;
  // Made-up figures in the order handles, commit, GDI, USER; nothing is measured here, so the rows
  // can sit exactly on the limits.
  const ProcessUsage base{52, 3964928, 24, 30};
  struct Row {
    const char* what;
    ProcessUsage after;
    bool passes;
  } rows[] = {
      {"unchanged", base, true},
      {"commit down a page", {52, 3964928 - 4096, 24, 30}, true},
      {"everything down", {40, 1000000, 10, 5}, true},
      {"commit up by the slack", {52, 3964928 + common::kCommitSlack, 24, 30}, true},
      {"commit up a byte past the slack", {52, 3964928 + common::kCommitSlack + 1, 24, 30}, false},
      {"commit up by three pages", {52, 3964928 + 12288, 24, 30}, false},
      {"one handle more", {53, 3964928, 24, 30}, false},
      {"one GDI object more", {52, 3964928, 25, 30}, false},
      {"one USER object more", {52, 3964928, 24, 31}, false},
  };
  // The slack itself still passes and one byte more fails. Handles, GDI and USER objects have no
  // slack: 52 to 53 handles is already growth.
  for (const Row& row : rows) {
    EXPECT_EQ(static_cast<bool>(common::NotGrown(base, row.after, kAll)), row.passes) << row.what;
  }
  // A measure not asked for is not compared.
  EXPECT_TRUE(common::NotGrown(base, {53, 3964928, 24, 30}, common::kCommit));
  // A GDI count of 0 makes the reading unusable when that measure is asked for, but does not
  // matter when only handles and commit are.
  EXPECT_FALSE(common::Measurable({52, 3964928, 0, 30}, kAll));
  EXPECT_TRUE(common::Measurable({52, 3964928, 0, 30}, common::kHandles | common::kCommit));
}

}  // namespace
