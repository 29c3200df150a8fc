/*
 * Builds the deterministic test images. Each seeds one SplitMix64 and draws from it in a fixed
 * order, so a given seed and size always give the same bytes. The synthetic image draws its eight
 * blobs first. It then walks the pixels row by row: it adds the Gaussian-weighted blobs onto a
 * linear background and adds per-sample noise from the same stream. The noise image takes one draw
 * per byte.
 */
#include "tests/orientation/test_images.h"

#include <cmath>

#include "tools/orient_weight_generator.h"

std::vector<uint8_t> SyntheticImage(int width, int height, uint64_t seed) {
  SplitMix64 random(seed);
  struct Blob {
    double x, y, radius, r, g, b;
  };
  std::vector<Blob> blobs(8);
  for (Blob& blob : blobs) {
    blob.x = (random.Symmetric() * 0.5 + 0.5) * width;
    blob.y = (random.Symmetric() * 0.5 + 0.5) * height;
    // The radius is proportional to width + height, so blobs scale with the picture.
    blob.radius = (0.05 + 0.1 * (random.Symmetric() * 0.5 + 0.5)) * (width + height);
    blob.r = random.Symmetric() * 90;
    blob.g = random.Symmetric() * 90;
    blob.b = random.Symmetric() * 90;
  }
  std::vector<uint8_t> image(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double fy = double(y) / height, fx = double(x) / width;
      double rgb[3] = {200 - 120 * fy + 30 * fx, 190 - 110 * fy, 230 - 170 * fy - 20 * fx};
      for (const Blob& blob : blobs) {
        const double dx = x - blob.x, dy = y - blob.y;
        // The weight is 1 at a blob's centre and falls to 1/e at one radius.
        const double weight = std::exp(-(dx * dx + dy * dy) / (blob.radius * blob.radius));
        rgb[0] += weight * blob.r;
        rgb[1] += weight * blob.g;
        rgb[2] += weight * blob.b;
      }
      for (int c = 0; c < 3; ++c) {
        const double v = rgb[c] + random.Symmetric() * 8;
        // Clamps before rounding, so -3.2 becomes 0 and 255.4 becomes 255, and lround never sees
        // an out-of-range sample.
        image[(size_t(y) * width + x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
      }
    }
  }
  return image;
}

std::vector<uint8_t> NoiseImage(int width, int height, uint64_t seed) {
  SplitMix64 random(seed);
  std::vector<uint8_t> image(size_t(width) * height * 3);
  // Keeps the top 8 bits of each 64-bit draw.
  for (uint8_t& v : image) v = uint8_t(random.Next() >> 56);
  return image;
}
