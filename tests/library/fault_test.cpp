// TestFunc's fault, seen from a structured-exception frame of the test's own:
// where it is raised, on which thread, and that the library has no part in
// its handling. On i386 the frame is a record on the fs:[0] chain; on x86_64
// a function whose unwind data names the handler.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <imagehlp.h>
// clang-format on
#if !defined(__x86_64__)
#include <intrin.h>
#endif

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "krellix.h"
#include "test_frame.h"
#include "tests/common/paths.h"
#include "tests/common/text.h"

namespace {

using krellix::ImageSpan;
using krellix::kFileName;
using TestFunc = int(__cdecl*)();

// What the test's frame handler found when the fault reached it.
struct Sighting {
  bool handled = false;
  DWORD code = 0;
  DWORD thread = 0;
  const BYTE* address = nullptr;
  const void* context_pc = nullptr;  // the instruction pointer of the fault's context
#if defined(__x86_64__)
  // The frames the dispatcher walked from the fault up to the test's own:
  // where each one was, and the handler its unwind data names.
  struct Frame {
    const void* pc;
    const void* handler;
  };
  std::vector<Frame> frames;
#else
  // The handler chain from its head down to the test's own record.
  std::vector<EXCEPTION_REGISTRATION_RECORD> chain;
#endif
  bool reached_own = false;
};

// The test's frame: the registration record first, so the establisher frame
// the dispatcher passes is the address of the whole.
struct OwnFrame {
  TestFrame guard;
  Sighting* seen;
};

// The library's image is made inaccessible from the moment a first-chance
// handler of ours sees the fault until the test's frame handler runs: any
// code or data of the library used in between (a handler of its own, vectored
// or framed) faults, and the watch records it. On x86_64 the dispatcher
// itself reads the library's code (to tell an epilogue), its headers and its
// unwind tables while it walks the library's frame, so those stay readable;
// the frame walk the handler records shows what it found there.
struct Watch {
  DWORD thread = 0;
  ImageSpan image;
  std::vector<MEMORY_BASIC_INFORMATION> regions;  // the protections to restore
  bool sealed = false;
  bool was_sealed = false;
  bool saw_fault = false;
  BYTE instruction[3] = {};
  const void* touched = nullptr;  // what of the library was used, and from where
  const void* touched_from = nullptr;
};
Watch watch;

#if defined(__x86_64__)
// What the dispatcher reads of an x86_64 image to walk a frame in it: its
// code, the exception directory and the unwind information it points to.
bool DispatcherReads(const BYTE* base, const IMAGE_SECTION_HEADER& section) {
  if (section.Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)) return true;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
  auto inside = [&section](DWORD rva) {
    return rva >= section.VirtualAddress && rva < section.VirtualAddress + section.Misc.VirtualSize;
  };
  if (dir.Size == 0) return false;
  if (inside(dir.VirtualAddress)) return true;
  const auto* functions = reinterpret_cast<const RUNTIME_FUNCTION*>(base + dir.VirtualAddress);
  for (DWORD i = 0; i < dir.Size / sizeof(RUNTIME_FUNCTION); ++i) {
    if (inside(functions[i].UnwindData)) return true;
  }
  return false;
}
#endif

void Seal() {
  watch.regions.clear();
  for (const BYTE* p = watch.image.base; p < watch.image.base + watch.image.size;) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(p, &region, sizeof region) == 0) break;
    watch.regions.push_back(region);
    p = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
  }
  DWORD old;
#if defined(__x86_64__)
  const BYTE* base = watch.image.base;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
  bool sealed_any = false, all_sealed = true;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    if (DispatcherReads(base, sections[i]) || sections[i].Misc.VirtualSize == 0) continue;
    const bool done = VirtualProtect(const_cast<BYTE*>(base + sections[i].VirtualAddress),
                                     sections[i].Misc.VirtualSize, PAGE_NOACCESS, &old) != FALSE;
    sealed_any = sealed_any || done;
    all_sealed = all_sealed && done;
  }
  watch.sealed = sealed_any && all_sealed;
#else
  watch.sealed = VirtualProtect(const_cast<BYTE*>(watch.image.base), watch.image.size,
                                PAGE_NOACCESS, &old) != FALSE;
#endif
  watch.was_sealed = watch.sealed;
}

void Unseal() {
  DWORD old;
  for (const MEMORY_BASIC_INFORMATION& r : watch.regions) {
    VirtualProtect(r.BaseAddress, r.RegionSize, r.Protect, &old);
  }
  watch.sealed = false;
}

LONG CALLBACK FirstChance(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() != watch.thread) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* r = pointers->ExceptionRecord;
  if (!watch.saw_fault && r->ExceptionCode == EXCEPTION_INT_DIVIDE_BY_ZERO &&
      watch.image.Contains(r->ExceptionAddress)) {
    watch.saw_fault = true;
    std::memcpy(watch.instruction, r->ExceptionAddress, sizeof watch.instruction);
    Seal();
  } else if (watch.sealed && r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
    watch.touched = reinterpret_cast<const void*>(r->ExceptionInformation[1]);
    watch.touched_from = r->ExceptionAddress;
    Unseal();  // let it go on, so that the test reports rather than hangs
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// What the test's frame handler notes of every exception that reaches it.
void Note(Sighting& s, const EXCEPTION_RECORD* record, const CONTEXT* context) {
  s.handled = true;
  s.code = record->ExceptionCode;
  s.thread = GetCurrentThreadId();
  s.address = static_cast<const BYTE*>(record->ExceptionAddress);
#if defined(__x86_64__)
  s.context_pc = reinterpret_cast<const void*>(context->Rip);
#else
  s.context_pc = reinterpret_cast<const void*>(context->Eip);
#endif
}

}  // namespace

#if defined(__x86_64__)
// Named in CallUnderTestFrame's unwind data (test_frame_x86_64.S). Walks the frames from the
// fault up to its own as the dispatcher did, noting each frame's handler.
extern "C" EXCEPTION_DISPOSITION TestFrameHandler(EXCEPTION_RECORD* record, void* establisher,
                                                  CONTEXT* context, DISPATCHER_CONTEXT* dispatch) {
  if (record->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
  if (watch.sealed) Unseal();
  auto* own = reinterpret_cast<OwnFrame*>(TestFrameOf(establisher));
  Sighting& s = *own->seen;
  Note(s, record, context);
  CONTEXT walk = *context;
  while (s.frames.size() < 16) {
    DWORD64 image_base = 0;
    RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(walk.Rip, &image_base, nullptr);
    Sighting::Frame frame{reinterpret_cast<const void*>(walk.Rip), nullptr};
    if (function == nullptr) {  // a leaf: the return address is at RSP
      walk.Rip = *reinterpret_cast<DWORD64*>(walk.Rsp);
      walk.Rsp += 8;
      s.frames.push_back(frame);
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 frame_address = 0;
    frame.handler = reinterpret_cast<const void*>(
        RtlVirtualUnwind(UNW_FLAG_EHANDLER, image_base, walk.Rip, function, &walk, &handler_data,
                         &frame_address, nullptr));
    if (frame_address == reinterpret_cast<DWORD64>(establisher)) {
      s.reached_own = frame.handler == reinterpret_cast<const void*>(&TestFrameHandler);
      break;
    }
    s.frames.push_back(frame);
  }
  ResumeAfterCall(establisher, record, context, dispatch);
}
#else
namespace {

EXCEPTION_DISPOSITION NTAPI OwnHandler(EXCEPTION_RECORD* record, void* establisher,
                                       CONTEXT* context, void*) {
  if (record->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
  if (watch.sealed) Unseal();
  auto* own = static_cast<OwnFrame*>(establisher);
  Sighting& s = *own->seen;
  Note(s, record, context);
  auto* head = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(__readfsdword(0));
  for (auto* e = head; e != nullptr && e != reinterpret_cast<void*>(-1) && s.chain.size() < 16;
       e = e->Next) {
    if (e == &own->guard.record) {
      s.reached_own = true;
      break;
    }
    s.chain.push_back(*e);
  }
  ResumeAfterCall(own->guard, context);
  return ExceptionContinueExecution;
}

}  // namespace
#endif

namespace {

// One call of TestFunc in the test's frame on the current thread, with the watch on.
struct Call {
  TestFunc fn = nullptr;
  ImageSpan image;
  DWORD thread = 0;
  int resumed = 0;
  int result = 0;
  Sighting seen;
  Watch watched;
};

void CallUnderOwnFrame(Call* call) {
  call->thread = GetCurrentThreadId();
  watch = Watch{};
  watch.thread = call->thread;
  watch.image = call->image;
  // Added last, so it is the first vectored handler: nothing that loading
  // the library may have added runs before it.
  PVOID first = AddVectoredExceptionHandler(TRUE, FirstChance);
  OwnFrame own{};
#if !defined(__x86_64__)
  own.guard.record.Handler = OwnHandler;
#endif
  own.seen = &call->seen;
  call->resumed = CallUnderTestFrame(call->fn, &own.guard, &call->result);
  if (first) RemoveVectoredExceptionHandler(first);
  call->watched = watch;
}

DWORD WINAPI CallOnThread(void* call) {
  CallUnderOwnFrame(static_cast<Call*>(call));
  return 0;
}

std::string Hex(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

void ExpectFaultSeenByOwnFrame(const Call& call) {
  const Sighting& s = call.seen;
  ASSERT_EQ(call.resumed, 1) << "TestFunc returned " << call.result << " instead of faulting";
  ASSERT_TRUE(s.handled);
  EXPECT_EQ(s.code, 0xC0000094u) << std::hex << "exception code 0x" << s.code;
  EXPECT_EQ(s.thread, call.thread) << "raised on another thread";
  EXPECT_TRUE(call.image.Contains(s.address))
      << "raised at " << Hex(s.address) << ", outside the image at " << Hex(call.image.base)
      << " (+0x" << std::hex << call.image.size << ")";
  EXPECT_EQ(s.context_pc, static_cast<const void*>(s.address));

  // F7 /7 is IDIV r/m32: the signed division itself faulted. On x86_64 a
  // REX prefix without W may pick the registers; with W it would divide 64
  // bits.
  const Watch& w = call.watched;
  ASSERT_TRUE(w.saw_fault) << "the first-chance handler never saw the fault in the image";
  const BYTE* op = w.instruction;
#if defined(__x86_64__)
  if ((op[0] & 0xF8) == 0x40) ++op;
#endif
  EXPECT_EQ(op[0], 0xF7) << std::hex << "opcode 0x" << int{op[0]};
  EXPECT_EQ((op[1] >> 3) & 7, 7) << std::hex << "ModRM 0x" << int{op[1]} << " is not /7 (IDIV)";

#if defined(__x86_64__)
  // Between the fault and the test's frame the dispatcher walks TestFunc's
  // own frame only, and the library's unwind data names no handler for it.
  EXPECT_TRUE(s.reached_own) << "the walk from the fault did not reach the test's frame";
  ASSERT_EQ(s.frames.size(), 1u) << "frames below the test's: expected TestFunc's only";
  EXPECT_TRUE(call.image.Contains(s.frames[0].pc))
      << "the frame below the test's is at " << Hex(s.frames[0].pc) << ", outside the image";
  EXPECT_EQ(s.frames[0].handler, nullptr)
      << "the library's frame names a handler: " << Hex(s.frames[0].handler);
#else
  // Between the fault and the test's handler only the dispatcher's own
  // nested frame may sit on the chain; nothing of the library.
  EXPECT_TRUE(s.reached_own) << "the test's frame is not on the chain from its head";
  EXPECT_EQ(s.chain.size(), 1u) << "records ahead of the test's frame: expected only the "
                                   "dispatcher's nested frame";
  for (const EXCEPTION_REGISTRATION_RECORD& r : s.chain) {
    EXPECT_FALSE(call.image.Contains(reinterpret_cast<const void*>(r.Handler)))
        << "a handler of the library is on the chain: " << Hex(reinterpret_cast<void*>(r.Handler));
  }
#endif
  EXPECT_TRUE(w.was_sealed) << "VirtualProtect could not make the image inaccessible";
  EXPECT_EQ(w.touched, nullptr) << "the library's image at " << Hex(w.touched) << " was used from "
                                << Hex(w.touched_from)
                                << " between the fault and the test's handler";
}

// Where the image asks to be loaded, and how much it takes there.
ImageSpan Preferred() {
  std::string path = common::Ansi(common::BesideProgram(kFileName));
  LOADED_IMAGE image{};
  if (!MapAndLoad(path.c_str(), nullptr, &image, TRUE, TRUE)) return {};
  const IMAGE_OPTIONAL_HEADER& opt = ImageNtHeader(image.MappedAddress)->OptionalHeader;
  ImageSpan preferred{reinterpret_cast<const BYTE*>(opt.ImageBase), opt.SizeOfImage};
  UnMapAndLoad(&image);
  return preferred;
}

struct Case {
  const char* name;
  bool second_thread;
  bool preferred_base_taken;  // so the loader must relocate the image
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KrellixFault : public testing::TestWithParam<Case> {};

TEST_P(KrellixFault, RaisesIntDivideByZeroInsideTheImageStraightToTheCallersFrame) {
  const Case& c = GetParam();
  void* blocker = nullptr;
  if (c.preferred_base_taken) {
    ImageSpan preferred = Preferred();
    ASSERT_NE(preferred.base, nullptr) << "MapAndLoad could not read the image header";
    blocker =
        VirtualAlloc(const_cast<BYTE*>(preferred.base), preferred.size, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(blocker, nullptr) << "could not reserve the preferred base " << Hex(preferred.base);
  }
  HMODULE m = LoadLibraryW(kFileName);
  ASSERT_NE(m, nullptr) << "LoadLibraryW failed, error " << GetLastError();
  if (blocker) {
    EXPECT_NE(static_cast<void*>(m), blocker) << "loaded over the reservation";
  }

  Call call;
  call.fn = reinterpret_cast<TestFunc>(reinterpret_cast<void*>(GetProcAddress(m, "TestFunc")));
  call.image = krellix::SpanOf(m);
  if (call.fn != nullptr) {
    if (c.second_thread) {
      HANDLE t = CreateThread(nullptr, 0, CallOnThread, &call, 0, nullptr);
      ASSERT_NE(t, nullptr) << "CreateThread failed, error " << GetLastError();
      if (WaitForSingleObject(t, 30000) != WAIT_OBJECT_0) {
        TerminateThread(t, 1);  // it must not outlive the call it writes to
        ADD_FAILURE() << "the second thread did not end within 30 s";
      }
      CloseHandle(t);
      EXPECT_NE(call.thread, GetCurrentThreadId());
    } else {
      CallUnderOwnFrame(&call);
    }
  }
  FreeLibrary(m);
  if (blocker) VirtualFree(blocker, 0, MEM_RELEASE);
  ASSERT_NE(call.fn, nullptr) << "no TestFunc";
  ExpectFaultSeenByOwnFrame(call);
}

INSTANTIATE_TEST_SUITE_P(Krellix, KrellixFault,
                         testing::Values(Case{"CallingThread", false, false},
                                         Case{"SecondThread", true, false},
                                         Case{"RelocatedImage", false, true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

LONG WINAPI Sentinel(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

TEST(KrellixHandlers, LoadingCallingAndReleasingLeaveTheUnhandledExceptionFilterAlone) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(Sentinel);
  HMODULE m = LoadLibraryW(kFileName);
  LPTOP_LEVEL_EXCEPTION_FILTER after_load = SetUnhandledExceptionFilter(Sentinel);
  Call call;
  if (m != nullptr) {
    call.fn = reinterpret_cast<TestFunc>(reinterpret_cast<void*>(GetProcAddress(m, "TestFunc")));
    call.image = krellix::SpanOf(m);
    if (call.fn) CallUnderOwnFrame(&call);
  }
  LPTOP_LEVEL_EXCEPTION_FILTER after_call = SetUnhandledExceptionFilter(Sentinel);
  if (m != nullptr) FreeLibrary(m);
  LPTOP_LEVEL_EXCEPTION_FILTER after_release = SetUnhandledExceptionFilter(previous);
  ASSERT_NE(m, nullptr) << "LoadLibraryW failed, error " << GetLastError();
  EXPECT_EQ(after_load, &Sentinel) << "loading replaced the filter";
  EXPECT_EQ(after_call, &Sentinel) << "calling TestFunc replaced the filter";
  EXPECT_EQ(after_release, &Sentinel) << "releasing replaced the filter";
  EXPECT_EQ(call.resumed, 1);
}

}  // namespace
