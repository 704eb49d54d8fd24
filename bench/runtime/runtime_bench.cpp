// What the protected region costs: per fault, against the least a
// hand-written SEH frame must do to catch the same fault, and per call when
// nothing faults, against a direct call.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runtime/fault_guard.h"

extern "C" {
int __cdecl BareCall(GuardedFunction fn);
int __cdecl BareCallNoUnwind(GuardedFunction fn);
int __cdecl BenchDivide();
int __cdecl BenchReturn();
}

namespace {

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The callee is reached through a pointer the compiler cannot see through,
// so the direct call is a real call as well.
GuardedFunction volatile divide = BenchDivide;
GuardedFunction volatile plain = BenchReturn;

struct Figures {
  double min, median;  // nanoseconds per iteration
};

// Rounds are interleaved across the contenders by the caller, so a slow
// patch of the machine hurts them alike.
template <class F>
double Round(int iterations, F&& body) {
  const double start = Now();
  for (int i = 0; i < iterations; ++i) body();
  return (Now() - start) * 1e9 / iterations;
}

Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

long sink = 0;

void GuardedFault() {
  try {
    sink += CallGuarded<Exception>(divide);
  } catch (const EDivByZero&) {
    ++sink;
  }
}
// The region's own share: the fault taken, the object made and unwound to
// the frame, but handed back without the C++ throw and freed here.
void GuardedFaultNoThrow() {
  const fault_guard_detail::Outcome o = fault_guard_detail::Call(EDivByZero::ClassInfo(), divide);
  if (o.object != nullptr) {
    fault_guard_detail::DestroyObject(o.object);
    __cxxabiv1::__cxa_free_exception(o.object);
    ++sink;
  }
}
void BareFault() { sink += BareCall(divide); }
void BareFaultNoUnwind() { sink += BareCallNoUnwind(divide); }
void GuardedPlain() { sink += CallGuarded<Exception>(plain); }
void DirectPlain() { sink += plain(); }

}  // namespace

int main() {
  const int kRounds = 9;
  const int kFaults = 20000;
  const int kCalls = 5000000;
  std::vector<double> guarded, guarded_no_throw, bare, bare_no_unwind, guarded_plain, direct_plain;

  // Warm-up: first faults pay for one-time work (unwind table set-up).
  Round(2000, GuardedFault);
  Round(2000, BareFault);
  Round(2000, BareFaultNoUnwind);

  for (int r = 0; r < kRounds; ++r) {
    guarded.push_back(Round(kFaults, GuardedFault));
    guarded_no_throw.push_back(Round(kFaults, GuardedFaultNoThrow));
    bare.push_back(Round(kFaults, BareFault));
    bare_no_unwind.push_back(Round(kFaults, BareFaultNoUnwind));
    guarded_plain.push_back(Round(kCalls, GuardedPlain));
    direct_plain.push_back(Round(kCalls, DirectPlain));
  }
  // Restore the usual masks: the region leaves 0x1332 behind, and the
  // printing below uses floating point.
  const unsigned short cw = 0x037F;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));

  const Figures gt = Summarise(guarded_no_throw);
  const Figures g = Summarise(guarded), b = Summarise(bare), n = Summarise(bare_no_unwind);
  const Figures gp = Summarise(guarded_plain), dp = Summarise(direct_plain);
  std::printf("protected region benchmark (%d rounds; min / median per iteration)\n", kRounds);
  std::printf("  faulting call, protected region:          %8.0f / %8.0f ns\n", g.min, g.median);
  std::printf("    of which the region up to the throw:     %8.0f / %8.0f ns\n", gt.min, gt.median);
  std::printf("  faulting call, bare SEH frame + RtlUnwind: %8.0f / %8.0f ns\n", b.min, b.median);
  std::printf("  faulting call, bare SEH frame, no unwind:  %8.0f / %8.0f ns\n", n.min, n.median);
  std::printf("  ratio region / bare frame:                 %8.3f / %8.3f   (target <= 1.10)\n",
              g.min / b.min, g.median / b.median);
  std::printf("  ratio region up to the throw / bare frame: %8.3f / %8.3f\n", gt.min / b.min,
              gt.median / b.median);
  std::printf("  ratio region / bare frame without unwind:  %8.3f / %8.3f\n", g.min / n.min,
              g.median / n.median);
  std::printf("  plain call, protected region:              %8.2f / %8.2f ns\n", gp.min, gp.median);
  std::printf("  plain call, direct:                        %8.2f / %8.2f ns\n", dp.min, dp.median);
  std::printf("  plain call overhead of the region:         %8.2f / %8.2f ns\n", gp.min - dp.min,
              gp.median - dp.median);
  return sink == 0 ? 1 : 0;
}
