// Planar R, G, B test images made at test time.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct PlanarImage {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> samples;  // R plane, G plane, B plane

  PlanarImage(int w, int h) : width(w), height(h), samples(static_cast<size_t>(w) * h * 3, 0) {}
  size_t PlaneSize() const { return static_cast<size_t>(width) * height; }
  uint16_t& at(int plane, int x, int y) {
    return samples[plane * PlaneSize() + static_cast<size_t>(y) * width + x];
  }
  uint16_t* plane(int c) { return samples.data() + c * PlaneSize(); }
};

// Smooth gradients per channel plus noise, values in [low, high]: something like a scanned frame, with both ends of
// the range present so that clamps and histogram tails are exercised.
inline PlanarImage MakeSceneImage(int width, int height, int low, int high, uint32_t seed) {
  PlanarImage image(width, height);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-400, 400);
  const int span = high - low;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int64_t base = low + (static_cast<int64_t>(span) * ((x * (c + 1) + y * (3 - c)) % (width + height))) /
                                       (width + height);
        int64_t v = base + noise(random);
        if (v < low) v = low;
        if (v > high) v = high;
        image.at(c, x, y) = static_cast<uint16_t>(v);
      }
    }
  }
  return image;
}
