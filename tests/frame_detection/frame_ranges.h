// Frames and sub-frames as plain (Left, Right) pairs, so that tests compare whole lists at once and print them readably.
#pragma once

#include <utility>
#include <vector>

namespace FrameDetectTest {

using Ranges = std::vector<std::pair<int, int>>;

template <class T>
Ranges RangesOf(const std::vector<T>& items) {
  Ranges ranges;
  for (const T& f : items) ranges.emplace_back(f.Left, f.Right);
  return ranges;
}

}  // namespace FrameDetectTest
