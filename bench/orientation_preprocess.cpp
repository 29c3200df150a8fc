// Preprocessing of one frame for the orientation classifier (resize, crop, normalise), per frame size:
//   - against a direct two-dimensional tent filter over the same taps (what the separable passes save), and
//   - against reading the frame once (memory bandwidth: the floor for any resize that looks at every pixel).
// Usage: orientation_preprocess [--smoke]. The full run takes a few seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "orientation/preprocess.h"

namespace {

using BenchTiming::Best;
using BenchTiming::Clock;
using BenchTiming::Seconds;

// Every output sample sums count_y x count_x taps of the image directly.
void DirectTent(const std::vector<uint8_t>& rgb, int width, int height, float* out) {
  orient_resample_span *spansX = nullptr, *spansY = nullptr;
  float *weightsX = nullptr, *weightsY = nullptr;
  int32_t tapsX = 0, tapsY = 0;
  orient_build_resample_table(width, 416, 16, 384, &spansX, &weightsX, &tapsX);
  orient_build_resample_table(height, 416, 16, 384, &spansY, &weightsY, &tapsY);
  for (int v = 0; v < 384; ++v) {
    for (int x = 0; x < 384; ++x) {
      float sum[3] = {0, 0, 0};
      for (int ky = 0; ky < spansY[v].count; ++ky) {
        const float wy = weightsY[size_t(v) * tapsY + ky];
        const uint8_t* row = rgb.data() + size_t(spansY[v].first + ky) * width * 3;
        for (int kx = 0; kx < spansX[x].count; ++kx) {
          const float w = wy * weightsX[size_t(x) * tapsX + kx];
          const uint8_t* p = row + size_t(spansX[x].first + kx) * 3;
          for (int c = 0; c < 3; ++c) sum[c] += w * float(p[c]);
        }
      }
      for (int c = 0; c < 3; ++c) out[size_t(c) * 384 * 384 + size_t(v) * 384 + x] = sum[c];
    }
  }
  std::free(spansX);
  std::free(spansY);
  std::free(weightsX);
  std::free(weightsY);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  struct Size {
    int width, height;
  };
  const std::vector<Size> sizes =
      smoke ? std::vector<Size>{{1200, 800}} : std::vector<Size>{{640, 427}, {1800, 1200}, {3600, 2400}, {6000, 4000}};
  const int runs = smoke ? 1 : 5;
  std::vector<float> out(3 * 384 * 384);
  std::printf("%-11s %12s %12s %10s %12s %10s\n", "frame", "ms/frame", "direct ms", "speed-up", "read ms", "x read");
  for (const Size& size : sizes) {
    std::vector<uint8_t> rgb(size_t(size.width) * size.height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 2654435761u) >> 24);
    const double ours = Best(runs, [&] { orient_preprocess(rgb.data(), size.width, size.height, out.data()); });
    const double direct = Best(smoke ? 1 : 2, [&] { DirectTent(rgb, size.width, size.height, out.data()); });
    std::vector<uint8_t> copy(rgb.size());
    const double read = Best(runs, [&] { std::memcpy(copy.data(), rgb.data(), rgb.size()); });
    std::printf("%5dx%-5d %12.2f %12.2f %9.1fx %12.2f %9.1fx\n", size.width, size.height, ours * 1e3, direct * 1e3,
                direct / ours, read * 1e3, ours / read);
  }
  return 0;
}
