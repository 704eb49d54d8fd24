// What the protected region costs: per fault, against the least a
// hand-written SEH frame must do to catch the same fault, and against the
// least any design that turns the fault into a C++ exception must pay: that
// frame plus one throw and catch of an object made in advance. Both floors
// also make the one query of the guard page that the region makes after
// every fault. Per call when nothing faults, against a direct call and
// against the normal path's floor (floor_*.S): a hand-written frame that
// keeps every promise the region makes on that path, its time-gated query
// of the guard page included, and the same frame without any check of the
// guard page.
//
//   runtime_bench [turns] [faults-per-turn]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "bench/common/paired.h"
#include "runtime/region.h"
#include "tests/common/fpu.h"

extern "C" {
int __cdecl BareCall(ForeignFunction fn);
int __cdecl BareCallNoUnwind(ForeignFunction fn);
int __cdecl FloorCall(ForeignFunction fn);
int __cdecl FloorCallNoQuery(ForeignFunction fn);
int __cdecl BenchDivide();
int __cdecl BenchReturn();
}

namespace {

// The callee is reached through a pointer the compiler cannot see through,
// so the direct call is a real call as well.
ForeignFunction volatile divide = BenchDivide;
ForeignFunction volatile plain = BenchReturn;

template <class F>
double Batch(int iterations, F&& body) {
  const double start = bench::Seconds();
  for (int i = 0; i < iterations; ++i) body();
  return bench::Seconds() - start;
}

long sink = 0;

void RegionFault() {
  try {
    sink += CallInRegion<Exception>(divide);
  } catch (const EDivByZero&) {
    ++sink;
  }
}
// The region's own share: the fault taken, the object made and unwound to
// the frame, but handed back without the C++ throw and freed here.
void RegionFaultNoThrow() {
  const region_detail::Outcome o = region_detail::Call(EDivByZero::ClassInfo(), divide);
  if (o.object != nullptr) {
    region_detail::DestroyObject(o.object);
    __cxxabiv1::__cxa_free_exception(o.object);
    ++sink;
  }
}
// The check the region makes after every fault, done by hand: one query of the page where the
// stack's guard page belongs. Part of every fault floor, as it is part of every fault.
void QueryGuardPage() {
  MEMORY_BASIC_INFORMATION info;
  char* const place = stack_guard_detail::StackBottom() + stack_guard_detail::kStackGuarantee;
  if (VirtualQuery(place, &info, sizeof info) == sizeof info && (info.Protect & PAGE_GUARD)) ++sink;
}
void BareFault() {
  sink += BareCall(divide);
  QueryGuardPage();
}
// The fault floor: the bare frame and the guard page's query, then the
// object, made once beforehand, thrown and caught as the region's caller
// catches it.
std::exception_ptr ready;
void BareFaultAndThrow() {
  try {
    const int caught = BareCall(divide);
    QueryGuardPage();
    if (caught) std::rethrow_exception(ready);
  } catch (const EDivByZero&) {
    ++sink;
  }
}
void BareFaultNoUnwind() { sink += BareCallNoUnwind(divide); }
void RegionPlain() { sink += CallInRegion<Exception>(plain); }
void DirectPlain() { sink += plain(); }
void FloorPlain() { sink += FloorCall(plain); }
void FloorPlainNoQuery() { sink += FloorCallNoQuery(plain); }

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int faults = argc > 2 ? std::atoi(argv[2]) : 40;
  const int calls = 100000;
  setvbuf(stdout, nullptr, _IONBF, 0);
  try {
    CallInRegion<Exception>(divide);
  } catch (const EDivByZero&) {
    ready = std::current_exception();
  }

  // Warm-up: first faults pay for one-time work (unwind table set-up).
  Batch(2000, RegionFault);
  Batch(2000, RegionFaultNoThrow);
  Batch(2000, BareFault);
  Batch(2000, BareFaultAndThrow);
  Batch(2000, BareFaultNoUnwind);

  auto batch = [&](void (*body)()) { return [=] { return Batch(faults, body); }; };
  const bench::Paired fault =
      bench::RunPaired(turns, {batch(BareFault), batch(BareFaultAndThrow), batch(RegionFault),
                               batch(RegionFaultNoThrow), batch(BareFaultNoUnwind)});
  Batch(calls, FloorPlain);
  Batch(calls, FloorPlainNoQuery);
  Batch(calls, RegionPlain);
  auto calls_of = [&](void (*body)()) { return [=] { return Batch(calls, body); }; };
  const bench::Paired plain =
      bench::RunPaired(turns / 4, {calls_of(FloorPlainNoQuery), calls_of(RegionPlain),
                                   calls_of(FloorPlain), calls_of(DirectPlain)});
  std::vector<double> region_to_floor_with_query;
  for (std::size_t i = 0; i < plain.times[1].size(); ++i) {
    region_to_floor_with_query.push_back(plain.times[1][i] / plain.times[2][i]);
  }
  // Restore the usual masks: the region leaves 0x1332 behind, and the
  // printing below uses floating point.
  common::SetX87ControlWord(0x037F);

  std::vector<double> region_to_floor;
  for (std::size_t i = 0; i < fault.times[2].size(); ++i) {
    region_to_floor.push_back(fault.times[2][i] / fault.times[1][i]);
  }
  const double per_fault = 1e9 / faults, per_call = 1e9 / calls;
  std::printf("protected region, %d turns of %d faults, each contender in turn\n", turns, faults);
  bench::ReportTime("fault_bare_ns", "bare SEH frame + RtlUnwind + guard query", fault.times[0],
                    per_fault, "ns");
  bench::ReportTime("fault_floor_ns",
                    "bare SEH frame + guard query + throw/catch of a ready object", fault.times[1],
                    per_fault, "ns");
  bench::ReportTime("fault_region_ns", "protected region, caught in C++", fault.times[2], per_fault,
                    "ns");
  bench::ReportTime("fault_region_to_throw_ns", "protected region up to the throw", fault.times[3],
                    per_fault, "ns");
  bench::ReportTime("fault_bare_no_unwind_ns", "bare SEH frame, no unwind", fault.times[4],
                    per_fault, "ns");
  bench::Report("region_floor_ratio", "region / (bare frame + ready throw)", region_to_floor, 1.03);
  // No target: any design that throws a fresh object allocates it, and the
  // bare frame allocates nothing.
  bench::Report("region_to_throw_ratio", "region up to the throw / bare frame", fault.ratios[3], 0);
  bench::Report("region_bare_ratio", "region / bare frame", fault.ratios[2], 0);
  bench::Report("throw_bare_ratio", "bare frame + ready throw / bare frame", fault.ratios[1], 0);
  std::printf("plain call when nothing faults, %d turns of %d calls\n", turns / 4, calls);
  bench::ReportTime("plain_direct_ns", "direct", plain.times[3], per_call, "ns");
  bench::ReportTime("plain_region_ns", "protected region", plain.times[1], per_call, "ns");
  bench::ReportTime("plain_floor_ns", "floor, with the time-gated guard page query", plain.times[2],
                    per_call, "ns");
  bench::ReportTime("plain_floor_no_query_ns", "floor, without any check of the guard page",
                    plain.times[0], per_call, "ns");
  bench::Report("plain_region_floor_ratio", "region / floor with the gated query",
                region_to_floor_with_query, 1.05);
  // What the gate and the rest of the region cost over a frame that checks
  // nothing of the guard page.
  bench::Report("plain_region_floor_no_query_ratio", "region / floor without it", plain.ratios[1],
                1.30);
  bench::Value("gate_ticks", stack_guard_detail::StackGuardGateTicks);
  return sink == 0 ? 1 : 0;
}
