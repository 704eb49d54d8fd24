// The built file as Windows' image-help and resource functions read it:
// export table, imports, the manifest and the header properties.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <imagehlp.h>
#include <shlwapi.h>
#include <xmllite.h>
// clang-format on

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "krellix.h"
#include "tests/common/paths.h"
#include "tests/common/text.h"

namespace {

using common::Ansi;
using common::BesideProgram;
using krellix::kFileName;

// The file mapped once, as image-help maps it (file layout, read-only).
class KrellixFile : public testing::Test {
 protected:
  // Runs once before the suite's first test. gtest assertions belong in a test, so the outcome is
  // only kept in mapped_ and each SetUp reports it.
  static void SetUpTestSuite() {
    path_ = Ansi(BesideProgram(kFileName));
    // The path is converted because MapAndLoad takes an ANSI string. The first TRUE gives .dll as
    // the default extension, the second asks for a read-only mapping.
    mapped_ = MapAndLoad(path_.c_str(), nullptr, &image_, TRUE, TRUE) != FALSE;
  }
  static void TearDownTestSuite() {
    if (mapped_) UnMapAndLoad(&image_);
    mapped_ = false;
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests use image_ and nt_
    // without checking them again.
    ASSERT_TRUE(mapped_) << "MapAndLoad(" << path_ << ") failed";
    nt_ = ImageNtHeader(image_.MappedAddress);
    ASSERT_NE(nt_, nullptr) << "ImageNtHeader found no NT header";
  }

  // The directory's data in the mapped file, with its recorded size.
  template <typename T>
  static const T* Directory(USHORT entry, ULONG* size) {
    *size = 0;
    // FALSE says that the data lies as in the file, so image-help translates the directory's RVA
    // through the section headers. With TRUE it would add the RVA straight to the base and miss.
    // The result is null when the directory is absent.
    return static_cast<const T*>(
        ImageDirectoryEntryToData(image_.MappedAddress, FALSE, entry, size));
  }
  template <typename T>
  const T* At(DWORD rva) const {
    // Finds the section holding the RVA and turns it into an address in the file mapping; null
    // when no section holds it. The pointer is good until TearDownTestSuite unmaps the file, and
    // nothing checks that T fits what lies there.
    return static_cast<const T*>(ImageRvaToVa(nt_, image_.MappedAddress, rva, nullptr));
  }
  // The raw RVA and size from the optional header, for checks that need the recorded numbers
  // rather than the data behind them.
  const IMAGE_DATA_DIRECTORY& Entry(int entry) const {
    return nt_->OptionalHeader.DataDirectory[entry];
  }

  // Static because gtest makes a new fixture object for each test, while the mapping has to last
  // for the whole suite. nt_ is per object and is looked up again in SetUp.
  static inline std::string path_;
  static inline LOADED_IMAGE image_{};
  static inline bool mapped_ = false;
  PIMAGE_NT_HEADERS nt_ = nullptr;
};

TEST_F(KrellixFile, ExportsTestFuncAloneByNameAndOrdinalOne) {
  ULONG size = 0;
  auto* exports = Directory<IMAGE_EXPORT_DIRECTORY>(IMAGE_DIRECTORY_ENTRY_EXPORT, &size);
  ASSERT_NE(exports, nullptr) << "no export directory";
  EXPECT_STREQ(At<char>(exports->Name), "Krellix.dll");
  // Ordinals are Base plus the index into the function table, so with Base 1 and a single function
  // the sole ordinal is 1.
  EXPECT_EQ(exports->Base, 1u);
  ASSERT_EQ(exports->NumberOfFunctions, 1u);
  ASSERT_EQ(exports->NumberOfNames, 1u);
  EXPECT_EQ(exports->TimeDateStamp, 0u);

  // Undecorated: no leading underscore, no @0.
  DWORD name_rva = At<DWORD>(exports->AddressOfNames)[0];
  EXPECT_STREQ(At<char>(name_rva), "TestFunc");
  // This table holds indexes into AddressOfFunctions, not ordinals: index 0 plus Base 1 gives
  // ordinal 1.
  EXPECT_EQ(At<WORD>(exports->AddressOfNameOrdinals)[0], 0) << "the name must map to ordinal 1";

  DWORD rva = At<DWORD>(exports->AddressOfFunctions)[0];
  const IMAGE_DATA_DIRECTORY& dir = Entry(IMAGE_DIRECTORY_ENTRY_EXPORT);
  // The loader recognises a forwarder by this very range test: an export RVA within the export
  // directory points to a "DLL.Name" string instead of code.
  EXPECT_FALSE(rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size)
      << "RVA 0x" << std::hex << rva << " lies inside the export directory: a forwarder";
  PIMAGE_SECTION_HEADER section = ImageRvaToSection(nt_, image_.MappedAddress, rva);
  ASSERT_NE(section, nullptr) << "export RVA 0x" << std::hex << rva << " is in no section";
  EXPECT_TRUE(section->Characteristics & IMAGE_SCN_MEM_EXECUTE)
      << "TestFunc lies in " << std::string(reinterpret_cast<char*>(section->Name), 8)
      << ", which is not code: a data export";

  // The loaded module resolves both ways to that same code.
  HMODULE m = LoadLibraryW(kFileName);
  ASSERT_NE(m, nullptr) << "LoadLibraryW failed, error " << GetLastError();
  FARPROC by_name = GetProcAddress(m, "TestFunc");
  FARPROC by_ordinal = GetProcAddress(m, MAKEINTRESOURCEA(1));
  FARPROC ordinal_two = GetProcAddress(m, MAKEINTRESOURCEA(2));
  // The module can go before the checks because they only compare the addresses and never read
  // through them.
  FreeLibrary(m);
  EXPECT_NE(by_name, nullptr);
  EXPECT_EQ(by_name, by_ordinal);
  // Ties the two views together: the RVA read from the file, added to the base at which the module
  // was loaded, must give the address GetProcAddress returned.
  EXPECT_EQ(reinterpret_cast<BYTE*>(by_name), reinterpret_cast<BYTE*>(m) + rva);
  EXPECT_EQ(ordinal_two, nullptr);
}

// The library's own code calls nothing and its start-up support needs no
// kernel function, so the import table is compared with the exact list: any
// import added later has to be added here too, where someone looks at it.
TEST_F(KrellixFile, ImportsExactlyTheExpectedKernel32FunctionsByName) {
  const std::vector<std::string> expected = {};  // "KERNEL32.dll!Name" each
  ULONG size = 0;
  // Null when the image has no import directory. The loop below then does not run and found stays
  // empty, which is what the empty expected list asks for.
  auto* imports = Directory<IMAGE_IMPORT_DESCRIPTOR>(IMAGE_DIRECTORY_ENTRY_IMPORT, &size);
  std::vector<std::string> found;
  for (auto* d = imports; d != nullptr && d->Name != 0; ++d) {
    std::string dll = At<char>(d->Name);
    EXPECT_EQ(lstrcmpiA(dll.c_str(), "KERNEL32.dll"), 0) << "imports from " << dll;
    // The table at OriginalFirstThunk keeps the names even where FirstThunk already holds bound
    // addresses. A linker may leave it out, and then FirstThunk is the one to read.
    DWORD thunks = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    for (auto* t = At<IMAGE_THUNK_DATA32>(thunks); t != nullptr && t->u1.AddressOfData != 0; ++t) {
      if (IMAGE_SNAP_BY_ORDINAL32(t->u1.Ordinal)) {
        found.push_back(dll + "!#" + std::to_string(IMAGE_ORDINAL32(t->u1.Ordinal)));
      } else {
        found.push_back(dll + "!" + At<IMAGE_IMPORT_BY_NAME>(t->u1.AddressOfData)->Name);
      }
    }
  }
  std::string listed;
  for (const std::string& f : found) listed += " " + f;
  // Vectors compare in order, so entries added to the expected list must follow the order of the
  // import table.
  EXPECT_EQ(found, expected) << "imported:" << (found.empty() ? " nothing" : listed);
  // Other ways of bringing a DLL along.
  for (int entry : {IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT}) {
    EXPECT_EQ(Entry(entry).Size, 0u) << "data directory " << entry << " is not empty";
  }
}

// Each edition's library is built for its own processor: PE32 for i386,
// PE32+ for x86_64, where ASLR may also use the whole 64-bit address space.
#if defined(__x86_64__)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
constexpr bool kHighEntropy = true;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
constexpr bool kHighEntropy = false;
#endif

TEST_F(KrellixFile, IsARelocatableNxImageForItsProcessorWithoutTimeStamps) {
  const IMAGE_FILE_HEADER& file = nt_->FileHeader;
  const IMAGE_OPTIONAL_HEADER& opt = nt_->OptionalHeader;
  EXPECT_EQ(file.Machine, kMachine) << std::hex << "machine 0x" << file.Machine;
  EXPECT_EQ(opt.Magic, kMagic) << std::hex << "optional header magic 0x" << opt.Magic;
  // Compared with a constant rather than just tested, so the flag must be set in the x86-64
  // library and absent from the i386 one.
  EXPECT_EQ((opt.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) != 0, kHighEntropy)
      << std::hex << "DllCharacteristics 0x" << opt.DllCharacteristics;
  EXPECT_TRUE(file.Characteristics & IMAGE_FILE_DLL);
  // Without relocations the image could load at its preferred base only, and the dynamic-base flag
  // checked next would have no effect.
  EXPECT_FALSE(file.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_TRUE(opt.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(opt.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  EXPECT_EQ(std::make_tuple(opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion),
            std::make_tuple(6, 0));
  EXPECT_EQ(std::make_tuple(opt.MajorSubsystemVersion, opt.MinorSubsystemVersion),
            std::make_tuple(6, 0));

  // The entry point is the image's own code.
  PIMAGE_SECTION_HEADER entry =
      ImageRvaToSection(nt_, image_.MappedAddress, opt.AddressOfEntryPoint);
  // An entry point of 0, which means that the image has none, falls in the headers and so in no
  // section, and fails here too.
  ASSERT_NE(entry, nullptr) << "entry point RVA 0x" << std::hex << opt.AddressOfEntryPoint;
  EXPECT_TRUE(entry->Characteristics & IMAGE_SCN_MEM_EXECUTE);

  // Nothing that differs from one build to the next.
  EXPECT_EQ(file.TimeDateStamp, 0u);
  EXPECT_EQ(Entry(IMAGE_DIRECTORY_ENTRY_DEBUG).Size, 0u) << "a debug directory records paths";

  // A relocation section whose blocks fill the directory exactly.
  const IMAGE_DATA_DIRECTORY& relocs = Entry(IMAGE_DIRECTORY_ENTRY_BASERELOC);
  // With a size of 0 the walk below would end at once and its final comparison would hold without
  // having checked anything.
  ASSERT_GT(relocs.Size, 0u) << "empty base-relocation directory";
  PIMAGE_SECTION_HEADER section =
      ImageRvaToSection(nt_, image_.MappedAddress, relocs.VirtualAddress);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(section->Name)), ".reloc");
  DWORD walked = 0;
  // SizeOfBlock covers a block's header and its entries, so adding it leads to the next block. In
  // a directory of 24 bytes, blocks of 12 and 12 end the walk at 24; blocks of 12 and 16 end it at
  // 28 and fail the comparison after the loop.
  while (walked < relocs.Size) {
    auto* block = At<IMAGE_BASE_RELOCATION>(relocs.VirtualAddress + walked);
    ASSERT_NE(block, nullptr);
    // Also what makes the loop end: a block size of 0 would leave walked where it is for ever.
    ASSERT_GE(block->SizeOfBlock, sizeof(IMAGE_BASE_RELOCATION)) << "at offset " << walked;
    walked += block->SizeOfBlock;
  }
  EXPECT_EQ(walked, relocs.Size);
}

// Resources, read through the resource functions from a data-file mapping.
class KrellixResources : public testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data, the library gets no DllMain call and its imports are not resolved. The
    // handle serves the resource functions, not GetProcAddress.
    module_ = LoadLibraryExW(BesideProgram(kFileName).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "LoadLibraryExW as data file failed, error " << GetLastError();
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp, when module_ is still null.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

// One leaf of the resource tree. The equality lets gtest compare whole vectors of these, and the
// stream operator below makes a mismatch readable.
struct ResourceId {
  ULONG_PTR type, name;
  WORD language;
  bool operator==(const ResourceId& o) const {
    return type == o.type && name == o.name && language == o.language;
  }
};
std::ostream& operator<<(std::ostream& os, const ResourceId& r) {
  return os << "(type " << r.type << ", id " << r.name << ", language " << r.language << ")";
}

// Named types or names are reported as a marker: none is expected.
constexpr ULONG_PTR kNamed = ~ULONG_PTR{0};
// An integer identifier is a pointer whose value fits in 16 bits, so it can never equal the
// all-ones marker.
ULONG_PTR IdOf(LPCWSTR id) { return IS_INTRESOURCE(id) ? reinterpret_cast<ULONG_PTR>(id) : kNamed; }

// The resource tree as the enumeration functions walk it.
struct Walk {
  // type and name are the current position of the enumeration: OnType and OnName set them, and
  // OnLanguage reads them for each leaf. IdOf turns them into numbers at once, so found keeps no
  // pointer from a callback.
  std::vector<ResourceId> found;
  LPCWSTR type = nullptr, name = nullptr;
};

BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR p) {
  auto* w = reinterpret_cast<Walk*>(p);
  w->found.push_back({IdOf(w->type), IdOf(w->name), language});
  return TRUE;
}
BOOL CALLBACK OnName(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR p) {
  reinterpret_cast<Walk*>(p)->name = name;
  // The nested enumeration finishes before this callback returns, so the name just stored is the
  // right one for each language reported. Returning TRUE carries on with the next name.
  EnumResourceLanguagesW(m, type, name, OnLanguage, p);
  return TRUE;
}
BOOL CALLBACK OnType(HMODULE m, LPWSTR type, LONG_PTR p) {
  reinterpret_cast<Walk*>(p)->type = type;
  EnumResourceNamesW(m, type, OnName, p);
  return TRUE;
}

TEST_F(KrellixResources, HoldOnlyTheManifest) {
  Walk walk;
  // The result is not checked: if the enumeration fails or finds nothing, found stays empty and
  // the comparison below fails.
  EnumResourceTypesW(module_, OnType, reinterpret_cast<LONG_PTR>(&walk));
  // Type 24 is RT_MANIFEST; a version resource would show as type 16.
  EXPECT_EQ(walk.found, std::vector<ResourceId>({{24, 2, 1033}}));
}

// Element paths and their attributes, as the XML reader reports them.
using Node = std::tuple<std::wstring, std::wstring>;  // path, "name=value;..." of its attributes

// Walks the document with Windows' XML reader; returns false on a parse error.
bool ReadXml(const BYTE* data, UINT size, std::wstring* declaration, std::vector<Node>* elements,
             std::wstring* failure) {
  using Create = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
  // Looked up at run time, so a system without the DLL gives a failure text instead of keeping the
  // test program from starting.
  HMODULE xmllite = LoadLibraryW(L"xmllite.dll");
  auto create = xmllite ? reinterpret_cast<Create>(
                              reinterpret_cast<void*>(GetProcAddress(xmllite, "CreateXmlReader")))
                        : nullptr;
  if (create == nullptr) {
    *failure = L"xmllite.dll has no CreateXmlReader";
    return false;
  }
  IStream* stream = SHCreateMemStream(data, size);
  IXmlReader* reader = nullptr;
  bool ok = SUCCEEDED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr)) &&
            SUCCEEDED(reader->SetInput(stream));
  std::vector<std::wstring> path;
  XmlNodeType type;
  HRESULT hr = S_OK;
  // At the end of the document Read returns S_FALSE, a success code that ends the loop. The FAILED
  // test after the loop thus tells a parse error from a normal end.
  while (ok && (hr = reader->Read(&type)) == S_OK) {
    // path holds the names of the elements still open. The reader reports no end for an element
    // written as <a/>, which is why such an element is popped right after it is recorded.
    if (type == XmlNodeType_EndElement) {
      path.pop_back();
      continue;
    }
    if (type != XmlNodeType_Element && type != XmlNodeType_XmlDeclaration) continue;
    const wchar_t* text = nullptr;
    reader->GetLocalName(&text, nullptr);
    // Copied, since the reader's string is not kept once it moves on, and text is used again for
    // the attribute names.
    std::wstring name = text;
    // Asked while the reader still stands on the element, before the loop below moves it to the
    // attributes.
    bool empty = reader->IsEmptyElement();
    std::wstring attributes;
    // Attributes are joined in document order, and a default namespace declaration counts as one.
    // level="asInvoker" uiAccess="false" becomes "level=asInvoker;uiAccess=false;", so a changed
    // order fails the comparison as well.
    for (HRESULT a = reader->MoveToFirstAttribute(); a == S_OK; a = reader->MoveToNextAttribute()) {
      const wchar_t* value = nullptr;
      reader->GetLocalName(&text, nullptr);
      reader->GetValue(&value, nullptr);
      attributes += std::wstring(text) + L"=" + value + L";";
    }
    if (type == XmlNodeType_XmlDeclaration) {
      *declaration = attributes;
      continue;
    }
    path.push_back(name);
    std::wstring joined;
    // Open elements assembly and trustInfo give "/assembly/trustInfo".
    for (const std::wstring& p : path) joined += L"/" + p;
    elements->emplace_back(joined, attributes);
    if (empty) path.pop_back();
  }
  if (ok && FAILED(hr)) {
    *failure = L"XML reader error 0x" + std::to_wstring(static_cast<unsigned long>(hr));
    ok = false;
  }
  if (reader) reader->Release();
  if (stream) stream->Release();
  return ok;
}

TEST_F(KrellixResources, ManifestIs381BytesOfCrlfUtf8RequestingAsInvokerOnly) {
  HRSRC found = FindResourceExW(module_, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2), 1033);
  ASSERT_NE(found, nullptr) << "FindResourceExW(24, 2, 1033) failed, error " << GetLastError();
  DWORD size = SizeofResource(module_, found);
  // Points into the mapped module, so it is valid until TearDown and needs no release of its own.
  auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module_, found)));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 381u);
  // Built with the explicit size because resource data carries no terminating NUL.
  std::string text(reinterpret_cast<const char*>(data), size);

  // With no output buffer the call only counts characters. The flag makes it return 0 for an
  // invalid sequence, which it would otherwise replace or drop.
  EXPECT_NE(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0), 0)
      << "not valid UTF-8";
  EXPECT_NE(text.rfind("<?xml", 0), std::string::npos) << "does not begin with the declaration";
  // Looks both ways, back from each LF and forward from each CR, so that neither can stand alone,
  // not even as the first or last byte.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (text[i] == '\r') {
      EXPECT_TRUE(i + 1 < size && text[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  // The loop above also passes a text without line ends, so at least one pair is required here.
  EXPECT_NE(text.find("\r\n"), std::string::npos) << "no line ends at all";

  std::wstring declaration, failure;
  std::vector<Node> elements;
  ASSERT_TRUE(ReadXml(data, size, &declaration, &elements, &failure)) << failure.c_str();
  EXPECT_EQ(declaration, L"version=1.0;encoding=UTF-8;standalone=yes;");
  // Only the trust information: no dependency, no compatibility or
  // application-settings block.
  EXPECT_EQ(elements,
            std::vector<Node>({
                {L"/assembly", L"xmlns=urn:schemas-microsoft-com:asm.v1;manifestVersion=1.0;"},
                {L"/assembly/trustInfo", L"xmlns=urn:schemas-microsoft-com:asm.v3;"},
                {L"/assembly/trustInfo/security", L""},
                {L"/assembly/trustInfo/security/requestedPrivileges", L""},
                {L"/assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel",
                 L"level=asInvoker;uiAccess=false;"},
            }));
}

}  // namespace
