// Binding to libraries at run time.
#pragma once

#include <windows.h>

#include <string>

// Looks an export up by a UTF-16 name. GetProcAddress takes 8-bit names, so
// the name is converted to the system's ANSI code page first, as any other
// 8-bit text of the process would be. Null when the library has no such
// export or the name has no ANSI form.
FARPROC GetProcAddressW(HMODULE module, const wchar_t* name);

// How a library loaded by a bare name is searched for, once restricted.
enum class LibrarySearch {
  // The system's safe default: the program's own folder, the system folder
  // and folders added on purpose; never the working directory or PATH.
  kSafeDefault,
  // The older systems' order without the working directory: the program's
  // folder, the system folders, the Windows folder and PATH.
  kWithoutWorkingDirectory,
  // Neither is available (before Windows XP SP1): the system's own order.
  kUnrestricted,
};

// Restricts the search for libraries loaded by a bare name for the whole
// process: the safe default where the system has it (Windows 8 and later,
// Windows 7 and Vista with KB2533623), else the working directory taken out.
// A program started from a download folder, or with a writable folder on
// PATH, would otherwise load whatever library of that name lies there.
// Called once, early in start-up; the safe default cannot be undone.
LibrarySearch RestrictLibrarySearch();

// The loader functions the search is restricted with; null stands for one
// the system does not have.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryWFn = BOOL(WINAPI*)(LPCWSTR);

// The same decision made with the functions given instead of the system's
// own, so that the older systems' paths can be taken on a newer one.
LibrarySearch RestrictLibrarySearch(SetDefaultDllDirectoriesFn set_default,
                                    SetDllDirectoryWFn set_dll_directory);

// The fallback alone: takes the working directory out of the search and
// leaves the rest of the system's order. False where the system cannot.
bool TakeWorkingDirectoryOutOfSearch();
bool TakeWorkingDirectoryOutOfSearch(SetDllDirectoryWFn set_dll_directory);

// The full path `module` was loaded from (null: the running program's),
// however long; "" when the system cannot say.
std::wstring ModulePath(HMODULE module);

// The loaded module whose image holds `address`, or null when the address
// is in no module's image (the heap, a stack, memory of a library's own).
HMODULE ModuleHolding(const void* address);

// The full path of `name` in the running program's folder; "" when the
// program's own path cannot be read.
std::wstring PathBesideProgram(const wchar_t* name);

// How a library is loaded from one exact place.
enum class ExactLoad {
  // LoadLibraryExW with explicit search flags: the library's own imports
  // come from its folder and the system folder, whatever the process's
  // search has become. Where the system has AddDllDirectory.
  kSearchFlags,
  // LOAD_WITH_ALTERED_SEARCH_PATH, the older systems' way: imports from the
  // library's folder first, then the process's search.
  kAlteredSearchPath,
};

// The way this system has.
ExactLoad ExactLoadOfThisSystem();

// Loads the library at exactly `path`, quietly (see LoadLibraryQuietly),
// and nothing else: not a module of the same name loaded from another
// folder, not a file the process's search would find, however a library
// loaded earlier changed that search. A module the loader hands back from
// elsewhere is let go again. Null on failure, with the system's error code
// as the thread's last error.
HMODULE LoadLibraryAt(const std::wstring& path);
HMODULE LoadLibraryAt(const std::wstring& path, ExactLoad how);

// Whether `module` is the one loaded from `path` (letter case aside).
bool IsModuleAt(HMODULE module, const std::wstring& path);

// "error N: " and the system's text for the code, on one line, with the
// text's inserts (%1, %2, ...) filled in with `insert`: the system's texts
// for load errors name the file that way.
std::wstring SystemErrorText(DWORD error, const std::wstring& insert);

// Why loading the library at `path` failed with `error`, on one line: the
// system's text with the path in it, then what the file itself shows: which
// imports are found neither beside it nor in the system folder when a
// module is missing, both processors when it is an image of another.
std::wstring LoadFailureText(const std::wstring& path, DWORD error);

// Whether `module` is still loaded, from `path` (letter case aside), after
// its release. Looked up by its address, which costs the loader no search
// of the file system as a lookup by name or path does.
bool IsStillLoaded(HMODULE module, const std::wstring& path);

// What a file held when it was read: the number of its bytes and a 64-bit
// FNV-1a hash of them. Two builds of a library, or a library and a copy
// changed in one byte, have other contents; a copy of the same file has
// the same. (A collision made on purpose is no concern: a library that the
// press runs runs code of its own in the process anyway.)
struct FileContents {
  unsigned long long size = 0;
  unsigned long long hash = 0;
};
bool operator==(const FileContents& a, const FileContents& b) noexcept;

// The file at `path`, held against change from now until it is let go, and
// read whole once. It is opened sharing reads alone: nothing can write,
// rename or delete it meanwhile, and the loader, which opens an image
// sharing reads, maps the very bytes read here. Not held when the file is
// missing, open elsewhere for writing or deleting, or cannot be read; the
// thread's last error then says why.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Lets the file go before this goes: once the load has mapped it, the
  // library's own code may replace it.
  void Release() noexcept;

  bool Held() const noexcept { return held_; }
  // What the file holds; meaningful only while held.
  const FileContents& Contents() const noexcept { return contents_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool held_ = false;
  FileContents contents_;
};

// The module loaded from `path` (letter case aside), by anything in the
// process, that a load of that path would hand back without mapping the
// file; null when there is none. Found in the system's list of the
// process's modules, by each one's path.
HMODULE ModuleLoadedFrom(const std::wstring& path);

// How the image a module was mapped from compares with its file now.
enum class ImageOfFile {
  kSame,
  // The file holds another image (or none): it was replaced or changed
  // after the module was mapped.
  kOther,
  // The file cannot be read; the thread's last error says why.
  kUnreadable,
};

// Whether the file at `path` still has the contents noted when the module
// was mapped from it: every byte counts, headers, code and data alike.
ImageOfFile CompareWithFile(const FileContents& noted, const std::wstring& path);

// Whether `module`, mapped from a file whose contents were never noted,
// still holds the image that the file at `path` has now, as far as the
// image shows it: the file's headers (time stamp, checksum, sizes, entry
// point, directories) and its section table against the module's own, and
// the bytes of every section that is neither writable nor discardable (its
// code and read-only data) against the file's, with the relocations the
// loader applied to an image mapped away from its preferred base, and what
// it wrote itself (the import address tables, the TLS index, the security
// cookie), taken into account. Writable sections are the library's to
// change as it runs, so a file that differs only in their initial data
// is not told apart.
//
// A library that keeps itself loaded after its release keeps the image it
// was mapped from, and a load of the same path hands that module back, also
// after the file was replaced, as Windows allows for a loaded library.
ImageOfFile CompareWithFile(HMODULE module, const std::wstring& path);

// Which error mode a quiet load sets: the calling thread's where the
// system has one (Windows 7 and later), else the process's.
enum class ErrorModeScope { kThread, kProcess };

// LoadLibraryW with the system's own error boxes off in `scope` while it
// runs: a bad or incomplete library then fails the load instead of stopping
// the program in a box of the loader's. The previous mode is back before
// this returns. kThread falls back to kProcess where the system has no
// per-thread mode.
HMODULE LoadLibraryQuietly(const wchar_t* name, ErrorModeScope scope);
