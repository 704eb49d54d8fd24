// The region's thread-local slot is any code's to change: TlsSetValue and
// TlsFree take any index from anyone. A function that overwrites it, frees
// it, or frees it and takes it again for data of its own, and then returns,
// with its frame pointer intact or garbage, is reported as any that
// returns: with its result, and the caller's registers and stack as they
// were; and a region around it comes back too.
#include <windows.h>

#include <string>

#include "test_support.h"

extern "C" {
int __cdecl ReturnAfterSlotMischief();
int __cdecl ReturnAfterSlotMischiefWithGarbageFramePointer();
void (*SlotMischief)() = nullptr;
}

namespace {

DWORD RegionSlot() {
  return static_cast<DWORD>((RegionSlotOffset - thread_block::kTlsSlots) / sizeof(void*));
}

int own_data = 0;
// Whether the region's index is free in the process's bookkeeping after a
// change, and an index the change took that is not the region's.
bool slot_left_free = false;
DWORD other_taken = TLS_OUT_OF_INDEXES;

void Overwrite() { TlsSetValue(RegionSlot(), reinterpret_cast<void*>(0x5A5A5A5A)); }
void Free() {
  TlsFree(RegionSlot());
  slot_left_free = true;
}
void FreeAndTakeAgain() {
  TlsFree(RegionSlot());
  const DWORD index = TlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) TlsSetValue(index, &own_data);
  slot_left_free = index != RegionSlot();
  if (slot_left_free) other_taken = index;
}

ForeignFunction inner = nullptr;
int __cdecl OuterRegionAround() { return 100 + CallInRegion<Exception>(inner); }

}  // namespace

TEST_F(ProtectedRegionTest, SlotChangedByTheForeignCodeLeavesTheRegionReturning) {
  const struct {
    const char* name;
    void (*mischief)();
  } changes[] = {
      {"slot overwritten", Overwrite},
      {"slot freed", Free},
      {"slot freed and taken again", FreeAndTakeAgain},
  };
  const struct {
    const char* name;
    ForeignFunction fn;
    int result;
  } returns[] = {
      {"frame pointer intact", ReturnAfterSlotMischief, 51},
      {"frame pointer garbage", ReturnAfterSlotMischiefWithGarbageFramePointer, 52},
  };
  const DWORD slot = RegionSlot();
  for (const auto& change : changes) {
    for (const auto& ret : returns) {
      SCOPED_TRACE(std::string(change.name) + ", " + ret.name);
      for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "inside an outer region" : "at the top");
        SlotMischief = change.mischief;
        ProbeResult r = {};
        int result;
        if (nested) {
          inner = ret.fn;
          result = ProbeRegisters(RegionCatchO2, OuterRegionAround, &r);
        } else {
          result = ProbeRegisters(RegionCatchO2, ret.fn, &r);
        }
        EXPECT_EQ(result, nested ? 100 + ret.result : ret.result);
        EXPECT_TRUE(RegistersIntact(r));
        EXPECT_EQ(TlsGetValue(slot), nullptr) << "the slot holds no region once all have returned";
        // The process's bookkeeping would give a freed index to the next
        // taker: the test takes it back so that nothing else shares it.
        if (other_taken != TLS_OUT_OF_INDEXES) TlsFree(other_taken);
        other_taken = TLS_OUT_OF_INDEXES;
        if (slot_left_free) {
          ASSERT_EQ(TlsAlloc(), slot);
        }
        slot_left_free = false;
      }
    }
  }
  SlotMischief = nullptr;
}
