// One call through the protected region to a function that may overwrite
// the region's thread-local slot and returns with its stack pointer moved,
// in a process of its own: a region that loses its frame ends the process,
// so frame_search_test.cpp runs each case here, under the debugging API.
//
//   frame_search_child --pop=N [--overwrite-slot] [--keep-chain]
//   frame_search_child --onto-outer [--overwrite-slot] [--keep-chain]
//
// --pop=N: the bytes the function pops beyond its return address.
// --onto-outer: the call is made inside an outer region, and adds 100 to
// the inner one's result; the function returns with its stack pointer where
// the outer region's frame would have it, so that the search of the stack
// meets the outer frame first.
// --overwrite-slot: the slot gets garbage first.
// --keep-chain (i386): the region's record stays at the head of the handler
// chain; without it the function takes the record off, leaving the slot and
// the stack the only ways back.
//
// Once the region returns, one debugger-output line says what came back:
// "returned 53, registers intact", or what differed. A lost frame never
// comes back: its own message is the only line.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support.h"
#if defined(__i386__)
#include "runtime/i386_frame.inc"
#endif

extern "C" {
int __cdecl ReturnPoppingAfterSlotMischief();
void (*SlotMischief)() = nullptr;
ULONG_PTR PopBytes = 0;
void* ReturnStackPointer = nullptr;
}

namespace {

bool overwrite_slot = false;
bool keep_chain = false;
// The head of the handler chain just outside the region the function runs
// in: that region's record links to it.
void* head_outside = nullptr;
std::string trouble;

// The region's C++ caller, as the host calls it.
int __cdecl CallThroughRegion(ForeignFunction fn) {
  try {
    return CallInRegion<Exception>(fn);
  } catch (const Exception&) {
    return -1;
  }
}

DWORD RegionSlot() {
  return static_cast<DWORD>((RegionSlotOffset - thread_block::kTlsSlots) / sizeof(void*));
}

void Mischief() {
  if (overwrite_slot) TlsSetValue(RegionSlot(), reinterpret_cast<void*>(0x5A5A5A50));
#if defined(__i386__)
  if (keep_chain) return;
  const auto* head = static_cast<const EXCEPTION_REGISTRATION_RECORD*>(CurrentHandlerChain());
  if (head == nullptr || head->Next != head_outside) {
    trouble += ", the handler chain's head is not the region's record";
    return;
  }
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head->Next) : "memory");
#endif
}

// Inside the outer region: the stack pointer the outer frame expects once
// its own call returns, read from the slot that holds the outer frame now.
int __cdecl InnerRegion() {
  char* const outer = static_cast<char*>(TlsGetValue(RegionSlot()));
#if defined(__i386__)
  ReturnStackPointer = outer + FRAME_START_TICKS;
#else
  ReturnStackPointer = outer;
#endif
  head_outside = CurrentHandlerChain();
  return 100 + CallInRegion<Exception>(ReturnPoppingAfterSlotMischief);
}

}  // namespace

int main(int argc, char** argv) {
  ForeignFunction fn = ReturnPoppingAfterSlotMischief;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pop=", 6) == 0) {
      PopBytes = std::strtoul(argv[i] + 6, nullptr, 10);
    } else if (std::strcmp(argv[i], "--onto-outer") == 0) {
      fn = InnerRegion;
    } else if (std::strcmp(argv[i], "--overwrite-slot") == 0) {
      overwrite_slot = true;
    } else if (std::strcmp(argv[i], "--keep-chain") == 0) {
      keep_chain = true;
    } else {
      OutputDebugStringA((std::string("unknown argument ") + argv[i]).c_str());
      return 2;
    }
  }
  SlotMischief = Mischief;
  void* const head_at_start = CurrentHandlerChain();
  head_outside = head_at_start;
  ProbeResult r = {};
  const int result = ProbeRegisters(CallThroughRegion, fn, &r);
  const ::testing::AssertionResult intact = RegistersIntact(r);
  std::string line = "returned " + std::to_string(result);
  line +=
      intact ? std::string(", registers intact") : ", registers: " + std::string(intact.message());
  if (TlsGetValue(RegionSlot()) != nullptr) line += ", the slot still holds a region";
  if (CurrentHandlerChain() != head_at_start) line += ", the handler chain not as it was";
  OutputDebugStringA((line + trouble).c_str());
  return 0;
}
