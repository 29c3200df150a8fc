// Timing shared by the benchmarks: the best of several runs, which is the least disturbed by other work on a shared
// machine.
#pragma once

#include <algorithm>
#include <chrono>

template <typename F>
double BestSeconds(int repeats, F&& work) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
