// Where a library loaded by a bare name is searched for, in this process:
// the system's own order, then the fallback without the working directory,
// then the safe default the program sets at start-up. Each step is the
// control of the next: a library that a later step no longer loads is one
// the earlier step did load from the same place.
//
// This program runs from a folder of its own (bin/search), so that nothing
// but what a case puts there lies beside it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "krellix_file_name.h"
#include "runtime/dynlib.h"
#include "tests/common/paths.h"

namespace {

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

std::wstring TempFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// A copy of the shipped library in each place, under a name of its own, so
// that a load by that name can only come from that place.
struct Place {
  const char* where;
  std::wstring folder;
  const wchar_t* name;
};

bool LoadsByBareName(const wchar_t* name) {
  HMODULE module = LoadLibraryW(name);
  if (module == nullptr) return false;
  FreeLibrary(module);
  return true;
}

// Stand-ins for the loader functions of systems this one is not: what they
// were asked, and what they answer.
struct Asked {
  int set_default = 0;
  std::vector<std::wstring> dll_directories;
} asked;
BOOL WINAPI RefusingSetDefault(DWORD) {
  ++asked.set_default;
  return FALSE;
}
BOOL WINAPI AcceptingSetDllDirectory(LPCWSTR folder) {
  asked.dll_directories.emplace_back(folder);
  return TRUE;
}
BOOL WINAPI RefusingSetDllDirectory(LPCWSTR folder) {
  asked.dll_directories.emplace_back(folder);
  return FALSE;
}

// Where the safe default is missing or refused, the search reports the
// working directory taken out when the fallback took it out, and
// unrestricted when it could not; the fallback puts the program's own
// folder in the working directory's place.
TEST(LibrarySearch, WithoutTheSafeDefaultTheFallbackDecidesWhatIsReported) {
  const std::wstring own_folder = common::ProgramFolder() + L"\\";
  const struct {
    const char* name;
    SetDefaultDllDirectoriesFn set_default;
    SetDllDirectoryWFn set_dll_directory;
    LibrarySearch reported;
  } systems[] = {
      {"no SetDefaultDllDirectories", nullptr, &AcceptingSetDllDirectory,
       LibrarySearch::kWithoutWorkingDirectory},
      {"SetDefaultDllDirectories refuses", &RefusingSetDefault, &AcceptingSetDllDirectory,
       LibrarySearch::kWithoutWorkingDirectory},
      {"the fallback refuses too", &RefusingSetDefault, &RefusingSetDllDirectory,
       LibrarySearch::kUnrestricted},
      {"neither function", nullptr, nullptr, LibrarySearch::kUnrestricted},
  };
  for (const auto& system : systems) {
    SCOPED_TRACE(system.name);
    asked = Asked{};
    EXPECT_EQ(static_cast<int>(RestrictLibrarySearch(system.set_default, system.set_dll_directory)),
              static_cast<int>(system.reported));
    EXPECT_EQ(asked.set_default, system.set_default ? 1 : 0);
    EXPECT_EQ(asked.dll_directories, system.set_dll_directory
                                         ? std::vector<std::wstring>{own_folder}
                                         : std::vector<std::wstring>{});
  }
}

TEST(LibrarySearch, EachStepTakesItsPlacesOutAndKeepsTheProgramsFolder) {
  const std::wstring shipped = Folder(common::ProgramFolder()) + L"\\" KRELLIX_FILE_NAME;
  const std::vector<Place> places = {
      {"beside the program", common::ProgramFolder(), L"search_beside.dll"},
      {"in the working directory", TempFolder(L"ostrevan-search-cwd"), L"search_cwd.dll"},
      {"in a folder on PATH", TempFolder(L"ostrevan-search-path"), L"search_path.dll"},
  };
  for (const Place& place : places) {
    const std::wstring copy = place.folder + L"\\" + place.name;
    ASSERT_TRUE(CopyFileW(shipped.c_str(), copy.c_str(), FALSE)) << place.where << GetLastError();
  }
  wchar_t previous_cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous_cwd);
  ASSERT_TRUE(SetCurrentDirectoryW(places[1].folder.c_str()));
  std::wstring path(32768, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (places[2].folder + L";" + path).c_str()));

  struct Step {
    const char* name;
    bool (*apply)();
    std::vector<bool> loads;  // beside, working directory, PATH
  } const steps[] = {
      {"the system's own order", [] { return true; }, {true, true, true}},
      // As on a system without SetDefaultDllDirectories.
      {"without the working directory",
       [] {
         return RestrictLibrarySearch(nullptr, &SetDllDirectoryW) ==
                LibrarySearch::kWithoutWorkingDirectory;
       },
       {true, false, true}},
      {"the safe default",
       [] { return RestrictLibrarySearch() == LibrarySearch::kSafeDefault; },
       {true, false, false}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.apply()) << "the system did not take this step";
    for (size_t i = 0; i < places.size(); ++i) {
      EXPECT_EQ(LoadsByBareName(places[i].name), step.loads[i]) << "a library " << places[i].where;
    }
  }

  SetCurrentDirectoryW(previous_cwd);
  SetEnvironmentVariableW(L"PATH", path.c_str());
  for (const Place& place : places) DeleteFileW((place.folder + L"\\" + place.name).c_str());
}

}  // namespace
