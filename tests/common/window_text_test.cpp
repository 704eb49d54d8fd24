// The search for another process's window that the start-up benchmark and
// the program's own test share, pointed at a window of this process whose
// class no other process has.
#include "tests/common/window_text.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

constexpr wchar_t kTargetClass[] = L"ObserveSearchTarget";

TEST(VisibleWindowOf, FindsOnlyAVisibleWindowOfThatProcessAndClass) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kTargetClass;
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND target = CreateWindowExW(0, kTargetClass, L"target", WS_OVERLAPPEDWINDOW, 0, 0, 120, 80,
                                nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(target, nullptr);
  const DWORD self = GetCurrentProcessId();

  EXPECT_EQ(common::VisibleWindowOf(self, kTargetClass), nullptr) << "a hidden window counts";
  ShowWindow(target, SW_SHOWNOACTIVATE);
  EXPECT_EQ(common::VisibleWindowOf(self, kTargetClass), target);
  EXPECT_NE(common::VisibleWindowOf(self), nullptr) << "without a class any visible window counts";
  EXPECT_EQ(common::VisibleWindowOf(self, L"ObserveSearchOther"), nullptr);
  // Process ids are multiples of 4, and no other process has this class.
  EXPECT_EQ(common::VisibleWindowOf(self + 4, kTargetClass), nullptr) << "another process's";

  DestroyWindow(target);
  EXPECT_EQ(common::VisibleWindowOf(self, kTargetClass), nullptr) << "a window that is gone";
  UnregisterClassW(kTargetClass, wc.hInstance);
}

}  // namespace
