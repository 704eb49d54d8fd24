/*
 * Checks that the library loads and exports TestFunc.
 */
#include <gtest/gtest.h>
#include <windows.h>

TEST(Smoke, LoadsKrellix) {
  HMODULE m = LoadLibraryW(L"Krellix_div0.DLL");
  ASSERT_NE(m, nullptr) << GetLastError();
  // Non-fatal, so FreeLibrary still runs.
  EXPECT_NE(GetProcAddress(m, "TestFunc"), nullptr);
  FreeLibrary(m);
}
