// Ostrevan.exe's resources and image header, read from the built file with
// the version, resource and image-help functions.
#include <gtest/gtest.h>
#include <imagehlp.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_paths.h"
#include "tests/common/text.h"

namespace {

// The resource types, wide (the SDK's RT_ names follow UNICODE).
const LPCWSTR kIcon = MAKEINTRESOURCEW(3);
const LPCWSTR kGroupIcon = MAKEINTRESOURCEW(14);
const LPCWSTR kManifest = MAKEINTRESOURCEW(24);

// Each test gets its own mapping of the program as plain data: its code does not run, and the
// handle serves the resource functions only.
class Ostrevan : public testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryExW(OstrevanPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << "cannot open Ostrevan.exe: " << GetLastError();
  }
  void TearDown() override { FreeLibrary(module); }

  // An absent resource gives an empty vector, so callers check the size before they index into it.
  // The bytes are copied out of the mapping and stay valid after TearDown unmaps it.
  std::vector<unsigned char> Resource(LPCWSTR type, LPCWSTR name) {
    HRSRC info = FindResourceW(module, name, type);
    if (info == nullptr) return {};
    auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(module, info)));
    return std::vector<unsigned char>(p, p + SizeofResource(module, info));
  }

  HMODULE module = nullptr;
};

// One node of a version resource: key, value and children.
struct VersionNode {
  std::wstring key;
  std::vector<VersionNode> children;
};

// Reads one node and, by recursion, all nodes below it. A node is three words (length, value
// length, type), a zero-terminated UTF-16 key, padding, the value, padding, then the children. The
// value is only stepped over, since the test compares keys. The root's own length ends the walk,
// even where the buffer is larger.
VersionNode ParseVersionNode(const unsigned char* p, const unsigned char* end) {
  auto word = [](const unsigned char* at) { return static_cast<unsigned>(at[0] | (at[1] << 8)); };
  // Rounds up to a multiple of four, counted from the start of the node. For the root, the key's
  // 15 characters and terminator end at offset 6 + 32 = 38, so the value starts at 40. Children
  // begin on such a boundary themselves, so counting from the node agrees with counting from the
  // root.
  auto align = [p](const unsigned char* at) { return p + ((at - p + 3) & ~3); };
  VersionNode node;
  const unsigned length = word(p), value_length = word(p + 2), type = word(p + 4);
  const unsigned char* node_end = p + length;
  const unsigned char* at = p + 6;
  while (at + 1 < node_end && word(at) != 0) {
    node.key += static_cast<wchar_t>(word(at));
    at += 2;
  }
  at = align(at + 2);
  // A text value (type 1) gives its length in UTF-16 units, a binary one in bytes. The root's 52
  // bytes of fixed information thus take the position from 40 to 92, where its first child starts.
  at = align(at + value_length * (type == 1 ? 2 : 1));
  while (at + 6 <= node_end && at < end) {
    unsigned child_length = word(at);
    // A child of length zero would leave the position where it is, and the loop would not end.
    if (child_length == 0) break;
    node.children.push_back(ParseVersionNode(at, node_end));
    at = align(at + child_length);
  }
  return node;
}

TEST_F(Ostrevan, VersionIsOneZeroZeroZeroWithOnlyTheTwoVersionStrings) {
  const std::wstring path = OstrevanPath();
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word is the major number and the low word the minor, so this is 1.0; the LS half
  // holds the last two numbers, both 0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u) << "exactly one translation";
  // Language and code page together name the string table queried below: 0x0409 and 1252, which is
  // 0x04E4, give 040904E4.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  for (const wchar_t* key : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + key;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << key;
    EXPECT_STREQ(value, L"1.0.0.0") << key;
  }

  // The whole tree, to see that nothing else is there.
  VersionNode root = ParseVersionNode(reinterpret_cast<unsigned char*>(data.data()),
                                      reinterpret_cast<unsigned char*>(data.data()) + size);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  // VerQueryValueW finds only what it is asked for, so extra entries show up only in the parsed
  // tree. Children are compared by position, which makes their order part of the check.
  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, L"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u) << "one string table";
  EXPECT_EQ(strings.children[0].key, L"040904E4");
  std::vector<std::wstring> keys;
  for (const VersionNode& n : strings.children[0].children) keys.push_back(n.key);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"FileVersion", L"ProductVersion"}));
  EXPECT_EQ(root.children[1].key, L"VarFileInfo");
}

#pragma pack(push, 2)
// Packed to two bytes, an entry takes 14 bytes as in the resource. With default alignment it would
// be padded to 16, and every entry after the first would be read from the wrong place.
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(Ostrevan, MainIconHasFiveImagesOf32BitsThe256AsPng) {
  std::vector<unsigned char> group = Resource(kGroupIcon, L"MAINICON");
  ASSERT_GE(group.size(), 6u) << "no icon group MAINICON";
  const WORD* header = reinterpret_cast<const WORD*>(group.data());
  EXPECT_EQ(header[1], 1) << "an icon, not a cursor";
  ASSERT_EQ(header[2], 5);
  // A header of three words and five entries of 14 bytes: 76 bytes in all, with nothing after
  // them.
  ASSERT_EQ(group.size(), 6 + 5 * sizeof(GroupEntry));
  const auto* entries = reinterpret_cast<const GroupEntry*>(group.data() + 6);
  const int sizes[] = {256, 48, 32, 24, 16};
  for (int i = 0; i < 5; ++i) {
    const GroupEntry& e = entries[i];
    const int size = sizes[i];
    SCOPED_TRACE(size);
    // The field is one byte and cannot hold 256, which is stored as 0; 48 stays 48.
    EXPECT_EQ(e.width, size % 256);
    EXPECT_EQ(e.height, size % 256);
    EXPECT_EQ(e.bit_count, 32);
    // The group holds only descriptions; each image is a separate icon resource, found by the
    // entry's id.
    std::vector<unsigned char> image = Resource(kIcon, MAKEINTRESOURCEW(e.id));
    ASSERT_EQ(image.size(), e.bytes);
    if (size == 256) {
      // The 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum) make
      // 33 bytes, so the fixed offsets read below lie inside the image.
      ASSERT_GT(image.size(), 33u);
      EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
      EXPECT_EQ(std::memcmp(image.data() + 12, "IHDR", 4), 0);
      EXPECT_EQ(image[16 + 2] << 8 | image[16 + 3], 256);  // width, big-endian
      EXPECT_EQ(image[24], 8) << "8 bits per channel";
      EXPECT_EQ(image[25], 6) << "RGBA";
    } else {
      const auto* bmi = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
      EXPECT_EQ(bmi->biWidth, size);
      // An icon's bitmap header counts the colour rows and the mask rows together, so the 48-pixel
      // image says 96.
      EXPECT_EQ(bmi->biHeight, 2 * size);
      EXPECT_EQ(bmi->biBitCount, 32);
    }
    // Windows can make an icon of it.
    HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                          0x00030000, size, size, 0);
    EXPECT_NE(icon, nullptr);
    if (icon != nullptr) DestroyIcon(icon);
    // Asked for this size, Windows must pick this very entry out of the group and not scale a
    // neighbour.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(group.data(), TRUE, size, size, 0), e.id);
  }
}

// The LONG_PTR carries the address of the caller's int; returning TRUE keeps the enumeration going
// to the last name.
BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST_F(Ostrevan, ManifestAsksForCommonControls6AndAsInvokerOnly) {
  std::vector<unsigned char> data = Resource(kManifest, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(data.empty()) << "no manifest with id 1";
  const std::string xml(data.begin(), data.end());
  for (const char* part :
       {"<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
        "version=\"6.0.0.0\" publicKeyToken=\"6595b64144ccf1df\" processorArchitecture=\"*\" "
        "language=\"*\"/>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"}) {
    // The match is on the literal text, so a manifest with the same meaning but other spacing or
    // attribute order fails here.
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  }
  for (const char* absent : {"dpiAware", "dpiAwareness", "compatibility", "supportedOS"}) {
    EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
  }
  // Windows reads it: an activation context can be made from it.
  const std::wstring path = OstrevanPath();
  ACTCTXW actctx = {};
  actctx.cbSize = sizeof actctx;
  // With this flag the manifest is taken from the resource named in lpResourceName; without it,
  // that field would be ignored.
  actctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  actctx.lpSource = path.c_str();
  actctx.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&actctx);
  EXPECT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();
  if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);
  // And it is the only one.
  int manifests = 0;
  EnumResourceNamesW(module, kManifest, &CountName, reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
}

// The 32-bit edition declares Windows 5.0; the 64-bit one the first Windows
// for x86_64, 5.2, and may be placed anywhere in the 64-bit address space.
#if defined(__x86_64__)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
// The magic tells the 64-bit optional header from the 32-bit one, whose fields differ in width and
// position.
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
constexpr WORD kMinor = 2;
constexpr bool kHighEntropy = true;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
constexpr WORD kMinor = 0;
constexpr bool kHighEntropy = false;
#endif

TEST(OstrevanImage, IsAGuiImageForItsProcessorAndWindowsVersion) {
  // Image help takes the ANSI code page's form of the path.
  const std::string path = common::Ansi(OstrevanPath());
  LOADED_IMAGE image = {};
  ASSERT_TRUE(MapAndLoad(path.c_str(), nullptr, &image, FALSE, TRUE)) << GetLastError();
  // IMAGE_NT_HEADERS has the layout of this test's own edition, so the fields below are read
  // correctly only from a program of the same edition.
  const IMAGE_NT_HEADERS* nt = image.FileHeader;
  EXPECT_EQ(nt->FileHeader.Machine, kMachine) << std::hex << "0x" << nt->FileHeader.Machine;
  EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE, 0);
  // A DLL carries the executable flag too, so only both checks together show a program.
  EXPECT_EQ(nt->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
  EXPECT_EQ(nt->OptionalHeader.Magic, kMagic) << std::hex << "0x" << nt->OptionalHeader.Magic;
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt->OptionalHeader.MajorOperatingSystemVersion, 5);
  EXPECT_EQ(nt->OptionalHeader.MinorOperatingSystemVersion, kMinor);
  EXPECT_EQ(nt->OptionalHeader.MajorSubsystemVersion, 5);
  EXPECT_EQ(nt->OptionalHeader.MinorSubsystemVersion, kMinor);
  // The masked flag is a bit value, not 1, so it is turned into a bool before it is compared.
  EXPECT_EQ((nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) != 0,
            kHighEntropy);
  UnMapAndLoad(&image);
}

// Functions of the system that came after the first Windows of one edition
// or the other, with the Windows that brought each (Microsoft's documented
// minimum): the program looks those up at run time where its image's
// Windows may lack them, and imports none of them outright.
TEST(OstrevanImage, ImportsNothingTheWindowsItDeclaresLacks) {
  const struct {
    const char* name;
    WORD major, minor;
  } later[] = {
      {"GetModuleHandleExW", 5, 1},
      {"SetDllDirectoryW", 5, 1},
      {"FlsAlloc", 5, 2},
      {"FlsGetValue", 5, 2},
      {"FlsSetValue", 5, 2},
      {"SetThreadStackGuarantee", 5, 2},
      {"CompareStringOrdinal", 6, 0},
      {"SetDefaultDllDirectories", 6, 0},
      {"AddDllDirectory", 6, 0},
      {"SetThreadErrorMode", 6, 1},
  };
  const std::string path = common::Ansi(OstrevanPath());
  LOADED_IMAGE image = {};
  ASSERT_TRUE(MapAndLoad(path.c_str(), nullptr, &image, FALSE, TRUE)) << GetLastError();
  const IMAGE_NT_HEADERS* nt = image.FileHeader;
  const WORD major = nt->OptionalHeader.MajorOperatingSystemVersion;
  const WORD minor = nt->OptionalHeader.MinorOperatingSystemVersion;
  const auto at = [&](DWORD rva) {
    return static_cast<const char*>(
        ImageRvaToVa(image.FileHeader, image.MappedAddress, rva, nullptr));
  };
  ULONG size = 0;
  auto* d = static_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
      ImageDirectoryEntryToData(image.MappedAddress, FALSE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size));
  ASSERT_NE(d, nullptr) << "no import table";
  int by_name = 0;
  for (; d->Name != 0; ++d) {
    const DWORD thunks = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    for (auto* t = reinterpret_cast<const IMAGE_THUNK_DATA*>(at(thunks)); t->u1.AddressOfData != 0;
         ++t) {
      if (IMAGE_SNAP_BY_ORDINAL(t->u1.Ordinal)) continue;
      const char* name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(at(static_cast<DWORD>(t->u1.AddressOfData)))
              ->Name;
      ++by_name;
      for (const auto& f : later) {
        if (std::strcmp(name, f.name) == 0 &&
            (f.major > major || (f.major == major && f.minor > minor)))
          ADD_FAILURE() << at(d->Name) << "!" << name << " came with Windows " << f.major << "."
                        << f.minor << "; the image declares " << major << "." << minor;
      }
    }
  }
  // The walk read the table: the program imports its window functions by name.
  EXPECT_GT(by_name, 20);
  UnMapAndLoad(&image);
}

}  // namespace
