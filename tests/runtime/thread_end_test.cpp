// Work registered for a thread's end: every registered callback runs on each
// ending thread, on that thread, in the order registered; a function of the
// system is found by its name, and a missing one reads null.
#include "runtime/thread_end.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/system_function.h"

namespace {

// Written by the callbacks on the ending thread; read after the thread is
// waited for, which orders the writes before the reads.
DWORD watched_thread = 0;
int calls = 0;
int first_at = -1, second_at = -1;

void First() noexcept {
  if (GetCurrentThreadId() == watched_thread) first_at = calls++;
}
void Second() noexcept {
  if (GetCurrentThreadId() == watched_thread) second_at = calls++;
}

DWORD WINAPI DoNothing(void*) { return 0; }

// Starts a thread that ends at once, and waits for its end.
void RunThreadToItsEnd() {
  HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, CREATE_SUSPENDED, &watched_thread);
  ASSERT_NE(thread, nullptr);
  ResumeThread(thread);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(ThreadEndTest, EveryCallbackRunsOnTheEndingThreadInRegistrationOrder) {
  ASSERT_TRUE(RegisterThreadEnd(&First));
  ASSERT_TRUE(RegisterThreadEnd(&Second));
  EXPECT_FALSE(RegisterThreadEnd(nullptr));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    calls = 0;
    first_at = second_at = -1;
    RunThreadToItsEnd();
    EXPECT_EQ(first_at, 0);
    EXPECT_EQ(second_at, 1);
    EXPECT_EQ(calls, 2);
  }
}

TEST(ThreadEndTest, SystemFunctionFindsAnExportAndNullForNone) {
  using GetCurrentThreadIdFn = DWORD(WINAPI*)();
  auto found = SystemFunction<GetCurrentThreadIdFn>("GetCurrentThreadId");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found(), GetCurrentThreadId());
  EXPECT_EQ(SystemFunction<GetCurrentThreadIdFn>("NoSuchFunctionAnywhere"), nullptr);
}

}  // namespace
