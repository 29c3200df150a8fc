// Numeric conventions shared by the detector's stages: the median is the element at count / 2 of the ascending
// list, and values rounded to an integer go half to even. Private to frame_detection.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace FrameDetect::DetectNumeric {

// The element at index count / 2 of the sorted values (the upper one of the two middles for an even count).
// values must not be empty.
template <class T>
T Median(std::vector<T> values) {
  if (values.empty()) throw std::logic_error("Median of an empty list");
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The nearest int, halves to the even neighbour; throws std::out_of_range for NaN and values outside int.
inline int RoundHalfEven(double value) {
  const double rounded = std::nearbyint(value);
  if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max())) {
    throw std::out_of_range("Cannot round " + std::to_string(value) + " to an int");
  }
  return static_cast<int>(rounded);
}

}  // namespace FrameDetect::DetectNumeric
