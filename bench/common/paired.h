// Paired timing. The contenders run one after the other, in turn, and each
// turn gives one ratio per contender against the floor; the order flips
// every turn (A B, B A, ...), so a burst of load on the machine falls on
// both sides alike and drift cancels. The figure is the median of those
// ratios, with its interquartile range.
//
// Every figure is printed once for people and once as a line
//   FIGURE <key> <median> <q1> <q3> <target or 0>
// or, for a plain value,
//   VALUE <key> <number>
// which tools/bench.sh collects.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

inline double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

struct Spread {
  double median, q1, q3;
};

inline double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const double at = q * static_cast<double>(sorted.size() - 1);
  const std::size_t i = static_cast<std::size_t>(at);
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + (at - static_cast<double>(i)) * (sorted[i + 1] - sorted[i]);
}

inline Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {Quantile(v, 0.5), Quantile(v, 0.25), Quantile(v, 0.75)};
}

struct Paired {
  // times[c][turn] in seconds; ratios[c][turn] = times[c] / times[floor].
  std::vector<std::vector<double>> times, ratios;
};

// Runs `turns` turns of every contender; contender `floor` is the one the
// others are divided by. A contender returns the seconds it measured
// itself, or a negative value to be timed from outside.
inline Paired RunPaired(int turns, const std::vector<std::function<double()>>& contenders,
                        std::size_t floor = 0) {
  const std::size_t n = contenders.size();
  Paired p;
  p.times.assign(n, {});
  p.ratios.assign(n, {});
  std::vector<double> t(n);
  for (int turn = 0; turn < turns; ++turn) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t c = turn % 2 == 0 ? k : n - 1 - k;
      const double start = Seconds();
      const double own = contenders[c]();
      t[c] = own >= 0 ? own : Seconds() - start;
    }
    for (std::size_t c = 0; c < n; ++c) {
      p.times[c].push_back(t[c]);
      p.ratios[c].push_back(t[c] / t[floor]);
    }
  }
  return p;
}

// One ratio figure: its median with the interquartile range, and its target.
inline void Report(const char* key, const char* what, const std::vector<double>& ratios,
                   double target) {
  const Spread s = SpreadOf(ratios);
  std::printf("  %-52s %7.3f  [%5.3f .. %5.3f]", what, s.median, s.q1, s.q3);
  if (target > 0) {
    std::printf("  target <= %.2f%s\n", target, s.median <= target ? "" : "  MISSED");
  } else {
    std::printf("\n");
  }
  std::printf("FIGURE %s %.4f %.4f %.4f %.2f\n", key, s.median, s.q1, s.q3, target);
}

// A time figure: the median per unit, scaled (1e6 for microseconds).
inline void ReportTime(const char* key, const char* what, const std::vector<double>& seconds,
                       double scale, const char* unit) {
  const Spread s = SpreadOf(seconds);
  std::printf("  %-52s %9.2f %s  [%.2f .. %.2f]\n", what, s.median * scale, unit, s.q1 * scale,
              s.q3 * scale);
  std::printf("VALUE %s %.4f\n", key, s.median * scale);
}

inline void Value(const char* key, double value) { std::printf("VALUE %s %.4f\n", key, value); }

}  // namespace bench
