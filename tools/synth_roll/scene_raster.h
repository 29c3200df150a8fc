// What each frame shows, as image density on a coarse grid over the frame's exposed area: procedural scenes by
// default, or photographs from a folder turned into negatives or slides through the film's density curve.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tools/synth_roll/roll_plan.h"

// Density change against the unexposed base for R, G, B and infrared, four floats per cell. Positive values darken
// (negative film), negative values clear (reversal). An empty raster is an unexposed (blank) frame.
struct SceneRaster {
  int width = 0, height = 0;
  std::vector<float> delta;  // ((row * width) + column) * 4 + channel

  // Bilinear sample at frame coordinates u (along the film) and v (across), both in [0, 1]. Inline: the renderer
  // calls it for every exposed pixel.
  void Sample(double u, double v, float out[4]) const {
    const double x = std::clamp(u * width - 0.5, 0.0, width - 1.0);
    const double y = std::clamp(v * height - 0.5, 0.0, height - 1.0);
    const int x0 = std::min(static_cast<int>(x), width - 2), y0 = std::min(static_cast<int>(y), height - 2);
    const double tx = x - x0, ty = y - y0;
    const float* a = &delta[(static_cast<size_t>(y0) * width + x0) * 4];
    const float* c = a + static_cast<size_t>(width) * 4;
    for (int k = 0; k < 4; ++k) {
      const double top = a[k] + (a[k + 4] - a[k]) * tx, bottom = c[k] + (c[k + 4] - c[k]) * tx;
      out[k] = static_cast<float>(top + (bottom - top) * ty);
    }
  }
};

// A photograph as linear light, three floats per pixel in [0, 1], rows from the top.
struct Photo {
  int width = 0, height = 0;
  std::vector<float> rgb;
};

// Reads the PPM/PGM (binary, 8 or 16 bits) and TIFF files of a folder, in name order. Throws std::runtime_error
// "Cannot read image: " + path for a file it cannot decode, and when the folder holds no image.
std::vector<Photo> LoadPhotos(const std::string& folder);

// One raster per planned frame, built on `threads` threads; the result does not depend on the thread count.
std::vector<SceneRaster> BuildScenes(const RollPlan& plan, const std::vector<Photo>& photos, int threads);
