// Timing helpers shared by the benchmarks: wall-clock seconds and the best of several runs (the least disturbed
// by the rest of the machine).
#pragma once

#include <algorithm>
#include <chrono>

namespace BenchTiming {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename Function>
double Best(int runs, Function function) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const Clock::time_point start = Clock::now();
    function();
    best = std::min(best, Seconds(start));
  }
  return best;
}

}  // namespace BenchTiming
