#include "runtime/dynlib.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "runtime/system_function.h"

namespace {

// The modes that keep the loader from asking the user: no box for a
// missing or unreadable file, none for a critical error.
constexpr UINT kQuietModes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

}  // namespace

FARPROC GetProcAddressW(HMODULE module, const wchar_t* name) {
  int size = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, &ansi[0], size, nullptr, nullptr);
  return GetProcAddress(module, ansi.c_str());
}

std::wstring ModulePath(HMODULE module) {
  // Most paths fit in MAX_PATH; a module may be loaded from one of any
  // length the system accepts (up to 32767 characters), and a full buffer
  // means the path was cut short.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(32768);
  }
}

HMODULE ModuleHolding(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) != sizeof info) return nullptr;
  if (info.State != MEM_COMMIT || info.Type != MEM_IMAGE) return nullptr;
  return static_cast<HMODULE>(info.AllocationBase);
}

namespace {

// The running program's folder with its trailing separator; "" when the
// program's path cannot be read.
std::wstring ProgramFolderWithSeparator() {
  std::wstring folder = ModulePath(nullptr);
  if (folder.empty()) return {};
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder;
}

// Runs `load` with the loader's error boxes off in `scope`, and puts the
// previous mode back without losing the load's own error code.
template <typename Load>
HMODULE Quietly(ErrorModeScope scope, Load load) {
  using SetThreadErrorModeFn = BOOL(WINAPI*)(DWORD, LPDWORD);
  auto set_thread_mode = scope == ErrorModeScope::kThread
                             ? SystemFunction<SetThreadErrorModeFn>("SetThreadErrorMode")
                             : nullptr;
  DWORD previous = 0;
  // The mode the thread had, plus ours; the first call only reads it.
  if (set_thread_mode != nullptr && set_thread_mode(kQuietModes, &previous)) {
    set_thread_mode(previous | kQuietModes, nullptr);
    HMODULE module = load();
    const DWORD error = GetLastError();
    set_thread_mode(previous, nullptr);
    SetLastError(error);
    return module;
  }
  // The process-wide mode, set and put back the same way. SetErrorMode
  // returns the mode it replaces; there is nothing older to read it with.
  const UINT process_previous = SetErrorMode(kQuietModes);
  SetErrorMode(process_previous | kQuietModes);
  HMODULE module = load();
  const DWORD error = GetLastError();
  SetErrorMode(process_previous);
  SetLastError(error);
  return module;
}

}  // namespace

bool TakeWorkingDirectoryOutOfSearch() {
  return TakeWorkingDirectoryOutOfSearch(SystemFunction<SetDllDirectoryWFn>("SetDllDirectoryW"));
}

bool TakeWorkingDirectoryOutOfSearch(SetDllDirectoryWFn set_dll_directory) {
  if (set_dll_directory == nullptr) return false;
  // Any DLL directory takes the current directory's place in the search.
  // Windows also accepts an empty string for that, but Wine then keeps the
  // current directory; the program's own folder, searched first anyway,
  // works on both and adds nothing new to the search.
  const std::wstring folder = ProgramFolderWithSeparator();
  if (folder.empty()) return false;
  return set_dll_directory(folder.c_str()) != FALSE;
}

LibrarySearch RestrictLibrarySearch() {
  return RestrictLibrarySearch(
      SystemFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories"),
      SystemFunction<SetDllDirectoryWFn>("SetDllDirectoryW"));
}

LibrarySearch RestrictLibrarySearch(SetDefaultDllDirectoriesFn set_default,
                                    SetDllDirectoryWFn set_dll_directory) {
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
    return LibrarySearch::kSafeDefault;
  }
  return TakeWorkingDirectoryOutOfSearch(set_dll_directory)
             ? LibrarySearch::kWithoutWorkingDirectory
             : LibrarySearch::kUnrestricted;
}

std::wstring PathBesideProgram(const wchar_t* name) {
  const std::wstring folder = ProgramFolderWithSeparator();
  return folder.empty() ? folder : folder + name;
}

ExactLoad ExactLoadOfThisSystem() {
  // The explicit search flags came with the same update as AddDllDirectory;
  // a system without it refuses them as an invalid parameter.
  using AddDllDirectoryFn = void*(WINAPI*)(PCWSTR);
  return SystemFunction<AddDllDirectoryFn>("AddDllDirectory") != nullptr
             ? ExactLoad::kSearchFlags
             : ExactLoad::kAlteredSearchPath;
}

HMODULE LoadLibraryAt(const std::wstring& path) {
  return LoadLibraryAt(path, ExactLoadOfThisSystem());
}

HMODULE LoadLibraryAt(const std::wstring& path, ExactLoad how) {
  // The bare name would take whatever module of that name is loaded
  // already, and the process's search as a library last left it.
  const DWORD flags = how == ExactLoad::kSearchFlags
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  HMODULE module = Quietly(ErrorModeScope::kThread,
                           [&] { return LoadLibraryExW(path.c_str(), nullptr, flags); });
  if (module == nullptr || IsModuleAt(module, path)) return module;
  FreeLibrary(module);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

bool IsModuleAt(HMODULE module, const std::wstring& path) {
  const std::wstring loaded = ModulePath(module);
  if (loaded.empty() || loaded.size() != path.size()) return false;
  // By letters alone, as the file system compares names; CompareStringOrdinal
  // would be the system's way, but Windows 2000 and XP lack it.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    if (std::towupper(loaded[i]) != std::towupper(path[i])) return false;
  }
  return true;
}

std::wstring SystemErrorText(DWORD error, const std::wstring& insert) {
  // Read without inserts, which FormatMessage would take from an argument
  // list of a type each text chooses; they are filled in below, all with
  // the one string.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring line = L"error " + std::to_wstring(error) + L":";
  if (length == 0 || text == nullptr) return line;
  const std::wstring raw(text, length);
  LocalFree(text);
  std::wstring message;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const wchar_t c = raw[i];
    // The system's texts end in a line break, some have one inside.
    if (c == L'\r' || c == L'\n') {
      message += L' ';
    } else if (c == L'%' && i + 1 < raw.size() && raw[i + 1] >= L'1' && raw[i + 1] <= L'9') {
      // %N, with an optional !printf format! after it.
      ++i;
      while (i + 1 < raw.size() && raw[i + 1] >= L'0' && raw[i + 1] <= L'9') ++i;
      if (i + 1 < raw.size() && raw[i + 1] == L'!') {
        const std::size_t close = raw.find(L'!', i + 2);
        if (close != std::wstring::npos) i = close;
      }
      message += insert;
    } else if (c == L'%' && i + 1 < raw.size() && raw[i + 1] == L'%') {
      message += L'%';
      ++i;
    } else {
      message += c;
    }
  }
  message.erase(message.find_last_not_of(L' ') + 1);
  if (!message.empty()) line += L" " + message;
  return line;
}

namespace {

// A PE file's bytes, read whole, and its headers found in them.
class ImageFile {
 public:
  // Empty (and the thread's last error set) when the file cannot be read.
  explicit ImageFile(const std::wstring& path) {
    // Shared every way: the loader holds a mapped library's file open, and
    // a replaced one may be renamed while it is read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    // A library of more than 256 MiB is not one this program loads whole
    // to read its headers; its first 256 MiB hold them.
    constexpr LONGLONG kMost = 256LL << 20;
    bool read_whole = false;
    if (GetFileSizeEx(file, &size)) {
      bytes_.resize(static_cast<std::size_t>(size.QuadPart < kMost ? size.QuadPart : kMost));
      DWORD read = 0;
      read_whole = bytes_.empty() ||
                   ReadFile(file, &bytes_[0], static_cast<DWORD>(bytes_.size()), &read, nullptr);
      bytes_.resize(read_whole ? read : 0);
    }
    const DWORD error = GetLastError();
    CloseHandle(file);
    // A file whose bytes could not be read is no other file: it is unread.
    readable_ = read_whole;
    SetLastError(error);
    Parse();
  }

  bool Readable() const noexcept { return readable_; }
  // Null unless the file is a PE image.
  const IMAGE_FILE_HEADER* FileHeader() const noexcept { return file_header_; }
  const char* OptionalHeader() const noexcept { return optional_; }
  const IMAGE_SECTION_HEADER* Sections() const noexcept { return sections_; }
  bool Is64() const noexcept { return is64_; }

  // The directory `index` of the optional header, whichever width it has.
  IMAGE_DATA_DIRECTORY Directory(unsigned index) const noexcept {
    const DWORD count = is64_ ? Optional<IMAGE_OPTIONAL_HEADER64>()->NumberOfRvaAndSizes
                              : Optional<IMAGE_OPTIONAL_HEADER32>()->NumberOfRvaAndSizes;
    // No more than the optional header holds, whatever the count says.
    const std::size_t directories = is64_ ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                          : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    const std::size_t room =
        (file_header_->SizeOfOptionalHeader - directories) / sizeof(IMAGE_DATA_DIRECTORY);
    if (index >= count || index >= room) return {};
    return is64_ ? Optional<IMAGE_OPTIONAL_HEADER64>()->DataDirectory[index]
                 : Optional<IMAGE_OPTIONAL_HEADER32>()->DataDirectory[index];
  }

  // The bytes at `rva` as the image would map them, with at least `size`
  // of them in the file; null when they are not there.
  const char* At(DWORD rva, DWORD size) const noexcept {
    for (WORD i = 0; i < file_header_->NumberOfSections; ++i) {
      const IMAGE_SECTION_HEADER& s = sections_[i];
      if (rva < s.VirtualAddress || rva - s.VirtualAddress >= s.SizeOfRawData) continue;
      const std::size_t offset = std::size_t{s.PointerToRawData} + (rva - s.VirtualAddress);
      if (offset > bytes_.size() || bytes_.size() - offset < size) return nullptr;
      return bytes_.data() + offset;
    }
    return nullptr;
  }

  // The NUL-terminated 8-bit name at `rva`; "" when it runs out of the file.
  std::string NameAt(DWORD rva) const {
    const char* p = At(rva, 1);
    if (p == nullptr) return {};
    const std::size_t most = bytes_.data() + bytes_.size() - p;
    const std::size_t length = strnlen(p, most);
    return length == most ? std::string() : std::string(p, length);
  }

 private:
  template <typename Header>
  const Header* Optional() const noexcept {
    return reinterpret_cast<const Header*>(optional_);
  }

  void Parse() noexcept {
    if (bytes_.size() < sizeof(IMAGE_DOS_HEADER)) return;
    IMAGE_DOS_HEADER dos;
    memcpy(&dos, bytes_.data(), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return;
    const std::size_t nt = static_cast<std::size_t>(dos.e_lfanew);
    if (bytes_.size() < nt + 4 + sizeof(IMAGE_FILE_HEADER)) return;
    if (memcmp(bytes_.data() + nt, "PE\0\0", 4) != 0) return;
    const auto* header = reinterpret_cast<const IMAGE_FILE_HEADER*>(bytes_.data() + nt + 4);
    const std::size_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
    const std::size_t sections = optional + header->SizeOfOptionalHeader;
    if (bytes_.size() <
        sections + std::size_t{header->NumberOfSections} * IMAGE_SIZEOF_SECTION_HEADER)
      return;
    const WORD magic = *reinterpret_cast<const WORD*>(bytes_.data() + optional);
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      if (header->SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)) return;
      is64_ = true;
    } else if (magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
               header->SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)) {
      return;
    }
    file_header_ = header;
    optional_ = bytes_.data() + optional;
    sections_ = reinterpret_cast<const IMAGE_SECTION_HEADER*>(bytes_.data() + sections);
  }

  std::string bytes_;
  bool readable_ = false;
  bool is64_ = false;
  const IMAGE_FILE_HEADER* file_header_ = nullptr;
  const char* optional_ = nullptr;
  const IMAGE_SECTION_HEADER* sections_ = nullptr;
};

// The processor a PE machine type stands for, as people name it.
std::wstring MachineName(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return L"i386";
    case IMAGE_FILE_MACHINE_AMD64:
      return L"x86_64";
    case IMAGE_FILE_MACHINE_ARM64:
      return L"ARM64";
    case IMAGE_FILE_MACHINE_ARMNT:
      return L"ARM";
    case IMAGE_FILE_MACHINE_IA64:
      return L"Itanium";
    default: {
      wchar_t text[24];
      swprintf(text, sizeof text / sizeof text[0], L"of machine type 0x%04X", machine);
      return text;
    }
  }
}

// This program's own machine type, from its own headers.
WORD ProgramMachine() noexcept {
  const char* base = reinterpret_cast<const char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew)->FileHeader.Machine;
}

std::wstring Widened(const std::string& name) {
  std::wstring wide;
  for (unsigned char c : name) wide += static_cast<wchar_t>(c);
  return wide;
}

bool IsApiSetName(const std::string& name) {
  // Resolved by the loader from its schema, not found as a file.
  return _strnicmp(name.c_str(), "api-ms-", 7) == 0 || _strnicmp(name.c_str(), "ext-ms-", 7) == 0;
}

// Whether a file of that name is in the system folder, or a module of that
// name is loaded already.
bool InSystem(const std::wstring& name) {
  if (GetModuleHandleW(name.c_str()) != nullptr) return true;
  std::wstring system(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(&system[0], MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  system.resize(length);
  return GetFileAttributesW((system + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The imports of the library at `path`, and of the libraries beside it
// that it imports, which are found neither beside it nor in the system
// folder: each as "a.dll" or "b.dll (imported by a.dll)".
void MissingImports(const std::wstring& path, const std::wstring& folder, int depth,
                    std::vector<std::wstring>& seen, std::vector<std::wstring>& missing) {
  const ImageFile image(path);
  if (image.FileHeader() == nullptr) return;
  const IMAGE_DATA_DIRECTORY imports = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (imports.VirtualAddress == 0) return;
  const std::wstring importer = path.substr(folder.size());
  for (DWORD at = imports.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const char* entry = image.At(at, sizeof(IMAGE_IMPORT_DESCRIPTOR));
    if (entry == nullptr) return;
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    memcpy(&descriptor, entry, sizeof descriptor);
    if (descriptor.Name == 0) return;
    const std::string narrow = image.NameAt(descriptor.Name);
    if (narrow.empty() || IsApiSetName(narrow)) continue;
    const std::wstring name = Widened(narrow);
    bool known = false;
    for (const std::wstring& s : seen) known = known || _wcsicmp(s.c_str(), name.c_str()) == 0;
    if (known) continue;
    seen.push_back(name);
    const std::wstring beside = folder + name;
    if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // Found; what it imports in turn may not be. Deep enough for any
      // real chain, bounded for a made-up one.
      if (depth < 8) MissingImports(beside, folder, depth + 1, seen, missing);
    } else if (!InSystem(name)) {
      missing.push_back(depth == 0 ? name : name + L" (imported by " + importer + L")");
    }
  }
}

}  // namespace

std::wstring LoadFailureText(const std::wstring& path, DWORD error) {
  std::wstring line = SystemErrorText(error, path);
  if (error == ERROR_MOD_NOT_FOUND) {
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    std::vector<std::wstring> seen, missing;
    // Only a library that is there can lack an import.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      MissingImports(path, folder, 0, seen, missing);
    if (!missing.empty()) {
      std::wstring names;
      for (std::size_t i = 0; i < missing.size(); ++i)
        names += (i == 0 ? L"" : i + 1 == missing.size() ? L" and " : L", ") + missing[i];
      line += L" (it imports " + names + L", found neither beside it nor in the system folder)";
    }
  } else if (error == ERROR_BAD_EXE_FORMAT) {
    const ImageFile image(path);
    const WORD program = ProgramMachine();
    if (image.FileHeader() != nullptr && image.FileHeader()->Machine != program) {
      line += L" (the library is " + MachineName(image.FileHeader()->Machine) + L", the program " +
              MachineName(program) + L")";
    }
  }
  return line;
}

// By the address's image and the loader's own list (its path), which
// Windows 2000 has; GetModuleHandleExW came with XP.
bool IsStillLoaded(HMODULE module, const std::wstring& path) {
  return module != nullptr && ModuleHolding(module) == module && IsModuleAt(module, path);
}

bool operator==(const FileContents& a, const FileContents& b) noexcept {
  return a.size == b.size && a.hash == b.hash;
}

namespace {

// The contents of an open file from its start, read in pieces: a library
// of any size is hashed without being held in memory whole. False (and the
// thread's last error set) when it cannot be read to its end.
bool ReadContents(HANDLE file, FileContents& contents) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  unsigned long long hash = 14695981039346656037ULL;
  unsigned long long size = 0;
  std::vector<unsigned char> piece(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr))
      return false;
    if (read == 0) break;
    for (DWORD i = 0; i < read; ++i) {
      hash ^= piece[i];
      hash *= 1099511628211ULL;
    }
    size += read;
  }
  contents.size = size;
  contents.hash = hash;
  return true;
}

}  // namespace

HeldFile::HeldFile(const std::wstring& path) {
  // Reads shared, writes and deletion (a rename among them) not.
  file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return;
  held_ = ReadContents(file_, contents_);
}

HeldFile::~HeldFile() { Release(); }

void HeldFile::Release() noexcept {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

namespace {

using ListModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);

// The system's list of the process's modules: kernel32's own since Windows
// 7, psapi's before, that library taken from the system's folder alone.
ListModulesFn ModuleLister() noexcept {
  if (auto list = SystemFunction<ListModulesFn>("K32EnumProcessModules")) return list;
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring psapi = std::wstring(folder, length) + L"\\psapi.dll";
  HMODULE module = LoadLibraryW(psapi.c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<ListModulesFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "EnumProcessModules")));
}

}  // namespace

HMODULE ModuleLoadedFrom(const std::wstring& path) {
  // The modules the loader lists, each by its path, without a reference
  // taken. The loader's own look-up by the path does the same, but for a
  // path no module has it searches the file system, a cost of the order
  // of the press's own work under Wine; that is left for a system with no
  // list.
  static const ListModulesFn list = ModuleLister();
  if (list != nullptr) {
    std::vector<HMODULE> modules(64);
    for (;;) {
      DWORD needed = 0;
      const DWORD room = static_cast<DWORD>(modules.size()) * static_cast<DWORD>(sizeof(HMODULE));
      if (!list(GetCurrentProcess(), modules.data(), room, &needed)) break;
      if (needed <= room) {
        // A module unloaded since it was listed has no path, and no match.
        for (DWORD i = 0; i < needed / sizeof(HMODULE); ++i) {
          if (IsModuleAt(modules[i], path)) return modules[i];
        }
        return nullptr;
      }
      modules.resize(needed / sizeof(HMODULE) + 16);
    }
  }
  HMODULE module = GetModuleHandleW(path.c_str());
  return module != nullptr && IsModuleAt(module, path) ? module : nullptr;
}

ImageOfFile CompareWithFile(const FileContents& noted, const std::wstring& path) {
  // Shared every way: the loader holds a mapped library's file open, and
  // a replaced one may be renamed while it is read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ImageOfFile::kUnreadable;
  FileContents now;
  const bool read = ReadContents(file, now);
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  if (!read) return ImageOfFile::kUnreadable;
  return now == noted ? ImageOfFile::kSame : ImageOfFile::kOther;
}

namespace {

// A stretch of an image by its relative address.
struct Span {
  DWORD rva;
  DWORD size;
};

// Where the loader writes into an image it maps, besides relocations: the
// import address tables (every import's own, and the directory that holds
// them), the TLS index and the security cookie. A section may hold them
// and still be read-only: the loader unprotects the pages while it writes.
std::vector<Span> LoaderWrites(const ImageFile& file) {
  std::vector<Span> spans;
  const DWORD pointer = file.Is64() ? 8 : 4;
  const IMAGE_DATA_DIRECTORY iat = file.Directory(IMAGE_DIRECTORY_ENTRY_IAT);
  if (iat.VirtualAddress != 0) spans.push_back({iat.VirtualAddress, iat.Size});
  const IMAGE_DATA_DIRECTORY imports = file.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  for (DWORD at = imports.VirtualAddress; at != 0; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const char* entry = file.At(at, sizeof(IMAGE_IMPORT_DESCRIPTOR));
    if (entry == nullptr) break;
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    memcpy(&descriptor, entry, sizeof descriptor);
    if (descriptor.Name == 0 || descriptor.FirstThunk == 0) break;
    // The table as the file has it ends with a null entry; the loader
    // fills every one before it.
    DWORD count = 0;
    const char* thunk = file.At(descriptor.FirstThunk, pointer);
    while (thunk != nullptr) {
      unsigned long long value = 0;
      memcpy(&value, thunk, pointer);
      if (value == 0) break;
      ++count;
      thunk = file.At(descriptor.FirstThunk + count * pointer, pointer);
    }
    spans.push_back({descriptor.FirstThunk, count * pointer});
  }
  const IMAGE_DATA_DIRECTORY tls = file.Directory(IMAGE_DIRECTORY_ENTRY_TLS);
  const IMAGE_DATA_DIRECTORY config = file.Directory(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG);
  // Both hold absolute addresses, at the preferred base.
  const unsigned long long base =
      file.Is64()
          ? reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(file.OptionalHeader())->ImageBase
          : reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(file.OptionalHeader())->ImageBase;
  auto address_at = [&](DWORD rva, DWORD offset, DWORD width) {
    unsigned long long value = 0;
    const char* p = file.At(rva + offset, width);
    if (p != nullptr) memcpy(&value, p, width);
    return value > base && value - base < 0x80000000ULL ? static_cast<DWORD>(value - base) : 0;
  };
  if (tls.VirtualAddress != 0) {
    // AddressOfIndex, the third field (pointer-sized, as the two before).
    const DWORD index = address_at(tls.VirtualAddress, 2 * pointer, pointer);
    if (index != 0) spans.push_back({index, 4});
  }
  if (config.VirtualAddress != 0) {
    // SecurityCookie, where a configuration that long has one.
    const DWORD offset = file.Is64() ? offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, SecurityCookie)
                                     : offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SecurityCookie);
    if (config.Size >= offset + pointer) {
      const DWORD cookie = address_at(config.VirtualAddress, offset, pointer);
      if (cookie != 0) spans.push_back({cookie, pointer});
    }
  }
  return spans;
}

// Applies the file's base relocations for an image moved by `delta` to
// `bytes`, a copy of the file's data for the section at `rva`. False when
// a relocation is of a kind this does not know: such an image cannot be
// told the same.
bool Relocate(const ImageFile& file, unsigned long long delta, DWORD rva, std::string& bytes) {
  if (delta == 0) return true;
  const IMAGE_DATA_DIRECTORY relocations = file.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  for (DWORD at = relocations.VirtualAddress;
       at != 0 &&
       at - relocations.VirtualAddress + sizeof(IMAGE_BASE_RELOCATION) <= relocations.Size;) {
    const char* block = file.At(at, sizeof(IMAGE_BASE_RELOCATION));
    if (block == nullptr) return false;
    IMAGE_BASE_RELOCATION header;
    memcpy(&header, block, sizeof header);
    if (header.SizeOfBlock < sizeof header) return false;
    const DWORD entries = (header.SizeOfBlock - sizeof header) / sizeof(WORD);
    const char* list = file.At(at + sizeof header, entries * sizeof(WORD));
    if (list == nullptr) return false;
    for (DWORD i = 0; i < entries; ++i) {
      WORD entry;
      memcpy(&entry, list + i * sizeof(WORD), sizeof entry);
      const DWORD type = entry >> 12;
      const DWORD site = header.VirtualAddress + (entry & 0xFFF);
      const DWORD width = type == IMAGE_REL_BASED_DIR64     ? 8
                          : type == IMAGE_REL_BASED_HIGHLOW ? 4
                                                            : 2;
      if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
      if (type != IMAGE_REL_BASED_DIR64 && type != IMAGE_REL_BASED_HIGHLOW &&
          type != IMAGE_REL_BASED_HIGH && type != IMAGE_REL_BASED_LOW) {
        return false;
      }
      if (site < rva || site - rva > bytes.size() || bytes.size() - (site - rva) < width) continue;
      char* p = &bytes[site - rva];
      if (type == IMAGE_REL_BASED_DIR64) {
        unsigned long long value;
        memcpy(&value, p, 8);
        value += delta;
        memcpy(p, &value, 8);
      } else if (type == IMAGE_REL_BASED_HIGHLOW) {
        DWORD value;
        memcpy(&value, p, 4);
        value += static_cast<DWORD>(delta);
        memcpy(p, &value, 4);
      } else {
        WORD value;
        memcpy(&value, p, 2);
        value += static_cast<WORD>(type == IMAGE_REL_BASED_HIGH ? delta >> 16 : delta);
        memcpy(p, &value, 2);
      }
    }
    at += header.SizeOfBlock;
  }
  return true;
}

}  // namespace

ImageOfFile CompareWithFile(HMODULE module, const std::wstring& path) {
  const ImageFile file(path);
  if (!file.Readable()) return ImageOfFile::kUnreadable;
  if (file.FileHeader() == nullptr) return ImageOfFile::kOther;
  const char* base = reinterpret_cast<const char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  // The loader changes none of the file header, nor the section table.
  if (memcmp(file.FileHeader(), &nt->FileHeader, sizeof nt->FileHeader) != 0)
    return ImageOfFile::kOther;
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
  if (memcmp(file.Sections(), sections,
             std::size_t{nt->FileHeader.NumberOfSections} * IMAGE_SIZEOF_SECTION_HEADER) != 0) {
    return ImageOfFile::kOther;
  }
  // Same machine, so the same optional header; all of it but the image
  // base, which a loader may set to where it put a relocated image.
  const IMAGE_OPTIONAL_HEADER& mapped = nt->OptionalHeader;
  IMAGE_OPTIONAL_HEADER read;
  if (nt->FileHeader.SizeOfOptionalHeader < sizeof read) return ImageOfFile::kOther;
  memcpy(&read, file.OptionalHeader(), sizeof read);
  const unsigned long long delta =
      reinterpret_cast<ULONG_PTR>(module) - static_cast<unsigned long long>(read.ImageBase);
  read.ImageBase = mapped.ImageBase;
  if (memcmp(&read, &mapped, sizeof read) != 0) return ImageOfFile::kOther;

  const std::vector<Span> written = LoaderWrites(file);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    const IMAGE_SECTION_HEADER& s = sections[i];
    if ((s.Characteristics & (IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_DISCARDABLE)) != 0) continue;
    const DWORD size = s.Misc.VirtualSize != 0 && s.Misc.VirtualSize < s.SizeOfRawData
                           ? s.Misc.VirtualSize
                           : s.SizeOfRawData;
    if (size == 0) continue;
    const char* raw = file.At(s.VirtualAddress, size);
    if (raw == nullptr) return ImageOfFile::kOther;
    std::string expected(raw, size);
    if (!Relocate(file, delta, s.VirtualAddress, expected)) return ImageOfFile::kOther;
    // Read, not touched: the library may have taken its own pages' access
    // away, and then its image is not one that can be told the same.
    std::string image(size, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), base + s.VirtualAddress, &image[0], size, &got) ||
        got != size) {
      return ImageOfFile::kOther;
    }
    const unsigned long long start = s.VirtualAddress, end = start + size;
    for (const Span& span : written) {
      // Wide enough that a made-up span cannot wrap round.
      const unsigned long long first = span.rva, last = first + span.size;
      if (last <= start || first >= end) continue;
      const std::size_t from = first > start ? first - start : 0;
      const std::size_t to = (last < end ? last : end) - start;
      expected.replace(from, to - from, image, from, to - from);
    }
    if (expected != image) return ImageOfFile::kOther;
  }
  return ImageOfFile::kSame;
}

HMODULE LoadLibraryQuietly(const wchar_t* name, ErrorModeScope scope) {
  return Quietly(scope, [name] { return LoadLibraryW(name); });
}
