// Pixels of a planned roll. Every sample is a pure function of the plan, the scenes and its (column, row), so any
// tile can be rendered in any order on any number of threads with the same result.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/synth_roll/roll_plan.h"
#include "tools/synth_roll/scene_raster.h"

// Calibrated 16-bit samples of one pixel: R, G, B, infrared.
struct RollPixel {
  uint16_t c[4];
};

class RollRenderer {
 public:
  RollRenderer(const RollPlan& plan, const std::vector<SceneRaster>& scenes);

  // Renders columns [x0, x1) and rows [y0, y1) into `out`, column after column: pixel (x, y) lands at
  // (x - x0) * (y1 - y0) + (y - y0). Columns outside the roll are air. `lineFlicker` applies the LED flicker of
  // each scan line; the raw recording applies its own flicker per readout instead.
  void Render(int x0, int x1, int y0, int y1, bool lineFlicker, RollPixel* out) const;
  // The same, split over `threads` threads by columns.
  void RenderParallel(int x0, int x1, int y0, int y1, bool lineFlicker, int threads, RollPixel* out) const;

 private:
  struct FrameScale {
    double inverseWidth, inverseBlur;
  };
  double Power10(double density) const;  // 10^-density from the table
  double GrainShape(double above) const;
  uint16_t Sense(double light, uint32_t bits) const;
  void RenderColumns(int x0, int x1, int y0, int y1, bool lineFlicker, RollPixel* out) const;
  void ApplyDust(int x0, int x1, int y0, int y1, RollPixel* out) const;

  const RollPlan& plan_;
  const std::vector<SceneRaster>& scenes_;
  uint64_t grainKey_, sensorKey_;  // noise streams of the film's grain and of the sensor
  std::vector<double> power10_;  // 10^-d for d = i / kPowerSteps
  std::vector<double> grainShape_;       // 0.15 + sqrt(density added), by density / 1024
  std::vector<FrameScale> frameScale_;  // per planned frame
  double noiseScale_ = 1.0;
  std::vector<double> noiseAmplitude_;  // sensor noise amplitude for light 16 i to 16 i + 15
};
