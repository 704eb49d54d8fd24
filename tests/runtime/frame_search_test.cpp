// The region's search for its own frame once the foreign call returned with
// the slot overwritten or the stack pointer moved: the slot first, then the
// stack from the stack pointer down to the search's reach (512 bytes on
// x86_64, 256 on i386), on i386 the head of the handler chain last. A
// search that finds nothing ends the process with the region's message, so
// every case runs in a child process of its own (frame_search_child.cpp)
// under the debugging API, within a limit of its own: a search or a fatal
// path that never ends fails its case instead of holding the suite until
// its timeout.
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/common/debugged.h"
#include "tests/common/paths.h"
#include "tests/common/window_text.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kReach = 512, kStep = 8;
#else
constexpr unsigned kReach = 256, kStep = 4;
#endif

// A case's child is done within a few seconds, a Wine process start included.
constexpr DWORD kLimitMs = 20000;

// The child's exit code, or -1 when it was still running after kLimitMs.
// A box the child shows (FatalAppExit's, on a system that shows one) is
// closed, so that it cannot hold the case.
long WaitClosingBoxes(common::Debugged& child, DWORD pid) {
  for (DWORD waited = 0; waited < kLimitMs; waited += 100) {
    const long exit_code = child.WaitForExit(100);
    if (exit_code != -1) return exit_code;
    if (HWND box = common::VisibleWindowOf(pid, L"#32770")) PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  return -1;
}

}  // namespace

TEST_F(ProtectedRegionTest, FrameIsFoundWithinTheSearchsReachAndLostBeyondIt) {
  const std::string returned = "returned 53, registers intact";
  const std::string returned_in_outer = "returned 153, registers intact";
  const std::string lost =
      "The protected region lost its frame: the foreign code changed its thread-local slot and its "
      "stack pointer.";
  // FatalAppExit ends the process with 1 under Wine.
  constexpr long kFatal = 1;
  // On i386 the child takes the region's record off the handler chain
  // unless a row keeps it there, so that the slot and the stack are all the
  // other rows leave to search.
  const struct {
    const char* name;
    unsigned pop;
    bool onto_outer;
    bool overwrite_slot;
    bool keep_chain;
    std::string line;
    long exit_code;
  } rows[] = {
    {"slot overwritten, 8 bytes popped: the frame lies below the stack pointer", 8, false, true,
     false, returned, 0},
    {"slot overwritten, half the reach popped", kReach / 2, false, true, false, returned, 0},
    {"slot overwritten, one step short of the reach popped", kReach - kStep, false, true, false,
     returned, 0},
    {"slot overwritten, the whole reach popped", kReach, false, true, false, returned, 0},
    {"slot overwritten, one step beyond the reach popped: the program ends", kReach + kStep, false,
     true, false, lost, kFatal},
    {"slot intact, one step beyond the reach popped: the slot is the way back", kReach + kStep,
     false, false, false, returned, 0},
    {"slot intact, the stack pointer returned onto an outer region's frame: the slot, tried "
     "first, keeps the inner region's",
     0, true, false, false, returned_in_outer, 0},
#if defined(__i386__)
    {"slot overwritten, one step beyond the reach popped, the record left on the handler chain: "
     "the chain is the way back",
     kReach + kStep, false, true, true, returned, 0},
#endif
  };
  const std::wstring child_path = common::BesideProgram(L"frame_search_child.exe");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::wstring arguments =
        row.onto_outer ? L"--onto-outer" : L"--pop=" + std::to_wstring(row.pop);
    if (row.overwrite_slot) arguments += L" --overwrite-slot";
    if (row.keep_chain) arguments += L" --keep-chain";
    long exit_code = -1;
    std::vector<std::string> lines;
    {
      common::Debugged child(child_path, common::ProgramFolder(), arguments);
      const DWORD pid = child.WaitForStart();
      ASSERT_NE(pid, 0u) << "the child did not start: " << Utf8(child_path);
      exit_code = WaitClosingBoxes(child, pid);
      lines = child.Take();
    }
    // A crash shows as a line missing, not always in the exit code: under
    // Wine a fault on a stack the search left unsound can end the process
    // with 0, no second chance reaching the debugger.
    EXPECT_EQ(lines, std::vector<std::string>{row.line});
    EXPECT_EQ(exit_code, row.exit_code)
        << "exit code (-1: still running after " << kLimitMs / 1000 << " s)";
  }
}
