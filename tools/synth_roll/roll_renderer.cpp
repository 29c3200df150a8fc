/*
 * Turns a RollPlan into 16-bit four-channel samples for a block of columns and rows, stored column
 * by column with each column's rows contiguous. RenderColumns computes light per pixel from film
 * density (base, fog, up to two frames' scene deltas and grain), opens sprocket holes towards air
 * and adds sensor noise; ApplyDust then dims the finished samples. The constructor precomputes
 * tables for powers of ten, grain strength and noise amplitude. Noise bits come from PixelBits
 * over a key and the pixel's coordinates rather than from a running stream. RenderParallel splits
 * the columns into disjoint blocks across workers.
 */
#include "tools/synth_roll/roll_renderer.h"

#include <algorithm>
#include <cmath>

#include "base/row_workers.h"
#include "tools/synth_roll/synth_math.h"
#include "tools/synth_roll/synth_random.h"

namespace {

// The table holds 6 * 4096 + 2 entries, so Power10's i + 1 lookup at density 6 stays in range.
constexpr double kPowerSteps = 4096.0;  // density table steps per unit
constexpr double kMaxDensity = 6.0;
// grainShape_ holds 6 * 1024 + 1 entries, so index 6144 at density 6 is valid.
constexpr double kGrainSteps = 1024.0;

// Share of an edge ramp reached at `distance` past the edge, the ramp being 1 / inverseWidth columns wide.
double Ramp(double distance, double inverseWidth) { return std::clamp(distance * inverseWidth + 0.5, 0.0, 1.0); }

// Triangular noise of standard deviation 1 from 16 bits (two 8-bit uniforms): coarse, but plenty for grain.
double Noise16(uint32_t bits) {
  const double u1 = (bits & 0xFFu) * (1.0 / 256.0) + (0.5 / 256.0);
  const double u2 = ((bits >> 8) & 0xFFu) * (1.0 / 256.0) + (0.5 / 256.0);
  // Each uniform lies in (0, 1); their sum minus 1 is triangular with variance 1/6, and 2.449...
  // is √6, which scales it to variance 1.
  return (u1 + u2 - 1.0) * 2.449489742783178;
}

// Soft coverage (0 to 1) of a sprocket hole, a rectangle with rounded corners, at hole offset k and row y.
double HoleCoverage(int offset, int length, int y, int top, int bottom) {
  // Distances from the pixel centre to the nearer end of the hole and to the nearer band edge. The
  // corner radius is a quarter of the shorter side: a 156-column hole with 64 rows gets 16.
  const double dx = std::min(offset + 0.5, length - offset - 0.5);
  const double dy = std::min(y + 0.5 - top, bottom - y - 0.5);
  // Rows this far outside the band could only give coverage 0.
  if (dy <= -0.5) return 0.0;
  const double corner = 0.25 * std::min(length, bottom - top);
  double inside = std::min(dx, dy);
  // In a corner square, depth is measured from the rounded arc instead of the straight edges.
  if (dx < corner && dy < corner) {
    const double ex = corner - dx, ey = corner - dy;
    inside = corner - std::sqrt(ex * ex + ey * ey);
  }
  return std::clamp(inside + 0.5, 0.0, 1.0);
}

}  // namespace

// The flicker hash uses the noise key with 1 directly, so grain and sensor keys take 2 and 3.
RollRenderer::RollRenderer(const RollPlan& plan, const std::vector<SceneRaster>& scenes)
    : plan_(plan),
      scenes_(scenes),
      grainKey_(SynthHash(plan.NoiseKey(), 2)),
      sensorKey_(SynthHash(plan.NoiseKey(), 3)),
      power10_(static_cast<size_t>(kMaxDensity * kPowerSteps) + 2) {
  for (size_t i = 0; i < power10_.size(); ++i) power10_[i] = SynthPow10(-static_cast<double>(i) / kPowerSteps);
  grainShape_.resize(static_cast<size_t>(kMaxDensity * kGrainSteps) + 1);
  for (size_t i = 0; i < grainShape_.size(); ++i) grainShape_[i] = 0.15 + std::sqrt(static_cast<double>(i) / kGrainSteps);
  for (const PlannedFrame& frame : plan.Frames()) {
    // Inverse mask width and blur for each frame; the width is positive because masks are at least
    // 200 columns, and blur is at least 1.
    frameScale_.push_back({1.0 / (frame.right - frame.left), 1.0 / frame.blur});
  }
  noiseScale_ = plan.Params().noise;
  noiseAmplitude_.resize(4096);
  for (size_t i = 0; i < noiseAmplitude_.size(); ++i) {
    // Entry i covers light from 16i to 16i + 15 and uses its centre: v near 50000 gives i = 3125
    // and an amplitude of (sqrt(25004) + 6) * noise, about 164 * noise. 4096 entries reach 65535
    // >> 4.
    noiseAmplitude_[i] = noiseScale_ * (std::sqrt(0.5 * (static_cast<double>(i) * 16.0 + 8.0)) + 6.0);
  }
}

// Grain rises with the square root of the density an exposure added; the base keeps 0.15 of the unit amplitude.
inline double RollRenderer::GrainShape(double above) const {
  return grainShape_[static_cast<size_t>(std::min(above, kMaxDensity) * kGrainSteps)];
}

inline double RollRenderer::Power10(double density) const {
  // Densities are clamped to [0, 6]: negative density never passes more than air, and light stops
  // falling beyond 6. The value is interpolated linearly between table steps.
  const double at = std::clamp(density, 0.0, kMaxDensity) * kPowerSteps;
  const size_t i = static_cast<size_t>(at);
  const double t = at - static_cast<double>(i);
  return power10_[i] + (power10_[i + 1] - power10_[i]) * t;
}

// Sensor noise on a sample of light v: shot noise grows with the square root of the signal, plus a little read
// noise. The amplitude comes from a table over v / 16.
inline uint16_t RollRenderer::Sense(double v, uint32_t bits) const {
  if (noiseScale_ > 0.0) {
    const size_t at = static_cast<size_t>(std::clamp(v, 0.0, 65535.0)) >> 4;
    v += noiseAmplitude_[at] * Noise16(bits);
  }
  return static_cast<uint16_t>(std::clamp(v + 0.5, 0.0, 65535.0));
}

// Light reaching the sensor in calibrated units, with sensor noise, in the column-major tile layout.
void RollRenderer::RenderColumns(int x0, int x1, int y0, int y1, bool lineFlicker, RollPixel* out) const {
  const SynthParams& params = plan_.Params();
  const FilmLook& look = plan_.Look();
  const uint64_t key = plan_.NoiseKey();
  const int rows = y1 - y0;
  const double halfHeight = params.height * 0.5;
  const auto& perfRows = plan_.PerfRows();
  const double top = plan_.ImageTop(), bottom = plan_.ImageBottom(), inverseHeight = 1.0 / (bottom - top);
  // Overlapping reversal exposures cannot clear the film below its minimum density.
  double floor[3] = {0.0, 0.0, 0.0};
  // Only reversal has a floor; other films keep 0, which never binds.
  if (params.film == SynthFilm::Reversal) std::copy(look.clearDensity, look.clearDensity + 3, floor);
  for (int x = x0; x < x1; ++x) {
    RollPixel* column = out + static_cast<size_t>(x - x0) * rows;
    // One flicker factor per column, shared by all rows and channels.
    const double flicker =
        lineFlicker ? 1.0 + params.flicker * TriangularNoise(static_cast<uint32_t>(SynthHash(key, 1, static_cast<uint64_t>(x))))
                    : 1.0;
    // Outside the film the sensor sees air, still with noise and flicker.
    if (x < plan_.FilmStart() || x >= plan_.FilmEnd()) {
      for (int y = y0; y < y1; ++y) {
        const uint64_t bits = PixelBits(sensorKey_, x, y);
        RollPixel& p = column[y - y0];
        // Each channel takes its own 16 bits of the hash: bits 0–15, 16–31, 32–47, and 48–63 for
        // infrared.
        for (int c = 0; c < 3; ++c) p.c[c] = Sense(look.air[c] * flicker, static_cast<uint32_t>(bits >> (16 * c)));
        p.c[3] = Sense(look.airIr * flicker, static_cast<uint32_t>(bits >> 48));
      }
      continue;
    }
    const double fog = plan_.FogAt(x);
    const auto& cover = plan_.FramesAt(x);
    const auto perf = plan_.PerfAt(x);
    for (int y = y0; y < y1; ++y) {
      double density[3], irDensity = 0.0;
      for (int c = 0; c < 3; ++c) density[c] = look.baseDensity[c] + fog * look.fog[c];
      for (int16_t f : cover) {
        if (f < 0) continue;
        const PlannedFrame& frame = plan_.Frames()[static_cast<size_t>(f)];
        const SceneRaster& scene = scenes_[static_cast<size_t>(f)];
        if (scene.width == 0) continue;
        const FrameScale& scale = frameScale_[static_cast<size_t>(f)];
        // Skew moves the frame's edges with the row: the sample column is shifted by skew times
        // the distance from the centre row.
        const double xr = x - frame.skew * (y - halfHeight);
        // Each ramp is 0.5 at an edge and reaches 1 half a blur width inside: with blur 2, a
        // column 1 inside gives 1, one outside gives 0.
        const double mx = Ramp(xr - frame.left, scale.inverseBlur) * Ramp(frame.right - xr, scale.inverseBlur);
        if (mx <= 0.0) continue;
        const double yr = y - frame.weave;
        const double my = Ramp(yr - top, scale.inverseBlur) * Ramp(bottom - yr, scale.inverseBlur);
        const double m = mx * my;
        if (m <= 0.0) continue;
        float delta[4];
        // Scene coordinates run from 0 to 1 across the mask and the exposed rows; deltas from
        // overlapping frames add.
        scene.Sample((xr - frame.left) * scale.inverseWidth, (yr - top) * inverseHeight, delta);
        for (int c = 0; c < 3; ++c) density[c] += m * delta[c];
        irDensity += m * delta[3];
      }
      // Grain grows with the density the exposure added; the unexposed base keeps a little.
      const uint64_t grainBits = PixelBits(grainKey_, x, y);
      double light[4];
      for (int c = 0; c < 3; ++c) {
        density[c] = std::max(density[c], floor[c]);
        // Grain follows the density the exposure added above clear density and perturbs density,
        // not light.
        const double above = std::max(0.0, density[c] - look.clearDensity[c]);
        density[c] += params.grain * GrainShape(above) * Noise16(static_cast<uint32_t>(grainBits >> (16 * c)));
        light[c] = look.air[c] * Power10(density[c]) * flicker;
      }
      // Infrared sees only the scenes' infrared density through the base's infrared transmission,
      // without fog or grain.
      light[3] = look.airIr * look.irFilm * Power10(std::max(0.0, irDensity)) * flicker;
      if (perf[0] >= 0) {
        // Rows between the two bands use the bottom band and get coverage 0.
        const bool top = y < perfRows[1];
        const double hole = top ? HoleCoverage(perf[0], perf[1], y, perfRows[0], perfRows[1])
                                : HoleCoverage(perf[0], perf[1], y, perfRows[2], perfRows[3]);
        if (hole > 0.0) {
          // The hole blends the light towards unfiltered air in proportion to its coverage.
          for (int c = 0; c < 3; ++c) light[c] += hole * (look.air[c] * flicker - light[c]);
          light[3] += hole * (look.airIr * flicker - light[3]);
        }
      }
      const uint64_t bits = PixelBits(sensorKey_, x, y);
      RollPixel& p = column[y - y0];
      for (int c = 0; c < 4; ++c) p.c[c] = Sense(light[c], static_cast<uint32_t>(bits >> (16 * c)));
    }
  }
}

// Dust and scratches block light after the fact: their pixels are dimmed in place, noise included.
void RollRenderer::ApplyDust(int x0, int x1, int y0, int y1, RollPixel* out) const {
  const int rows = y1 - y0;
  auto dim = [&](int x, int y, double factor) {
    // Writes are clipped to this block and to the film, so a speck crossing a block border is
    // drawn by each block in turn.
    if (x < x0 || x >= x1 || y < y0 || y >= y1 || x < plan_.FilmStart() || x >= plan_.FilmEnd()) return;
    RollPixel& p = out[static_cast<size_t>(x - x0) * rows + static_cast<size_t>(y - y0)];
    for (uint16_t& sample : p.c) sample = static_cast<uint16_t>(sample * factor + 0.5);
  };
  for (const DustSpeck& speck : plan_.Dust()) {
    // The 1.5 margin covers the half-pixel soft edge and the rounding of the box.
    const double reach = speck.halfLength + speck.radius + 1.5;
    if (speck.x + reach < x0 || speck.x - reach >= x1 || speck.y + reach < y0 || speck.y - reach >= y1) continue;
    const int ax = static_cast<int>(std::floor(speck.x - reach)), bx = static_cast<int>(std::ceil(speck.x + reach));
    const int ay = static_cast<int>(std::floor(speck.y - reach)), by = static_cast<int>(std::ceil(speck.y + reach));
    for (int x = std::max(ax, x0); x <= std::min(bx, x1 - 1); ++x) {
      for (int y = std::max(ay, y0); y <= std::min(by, y1 - 1); ++y) {
        // Distance to the speck's centre line (a point for a round speck).
        const double px = x - speck.x, py = y - speck.y;
        // The projection is clamped to the fibre's length; a round speck has halfLength 0 and
        // measures distance to its centre.
        const double along = std::clamp(px * speck.dx + py * speck.dy, -speck.halfLength, speck.halfLength);
        const double ex = px - along * speck.dx, ey = py - along * speck.dy;
        // Full coverage within radius - 0.5 of the centre line, falling to 0 at radius + 0.5.
        const double coverage = std::clamp(speck.radius + 0.5 - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);
        if (coverage > 0.0) dim(x, y, 1.0 - speck.opacity * coverage);
      }
    }
  }
  for (const Scratch& s : plan_.Scratches()) {
    for (int x = std::max(s.x0, x0); x < std::min(s.x1, x1); ++x) {
      const double phase = (x - s.x0) / s.period;
      // The wave is +1 at phase 0, -1 at half a period, and +1 again after a full period.
      const double wobble = 4.0 * std::abs(phase - std::floor(phase) - 0.5) - 1.0;  // triangle wave in [-1, 1]
      const double yc = s.y0 + s.amplitude * wobble;
      for (int y = static_cast<int>(std::floor(yc - s.halfWidth - 1)); y <= static_cast<int>(std::ceil(yc + s.halfWidth + 1)); ++y) {
        const double coverage = std::clamp(s.halfWidth + 0.5 - std::abs(y - yc), 0.0, 1.0);
        if (coverage > 0.0) dim(x, y, 1.0 - (1.0 - s.transmission) * coverage);
      }
    }
  }
}

// Dust comes after sensor noise so that specks dim the noise with the signal.
void RollRenderer::Render(int x0, int x1, int y0, int y1, bool lineFlicker, RollPixel* out) const {
  RenderColumns(x0, x1, y0, y1, lineFlicker, out);
  ApplyDust(x0, x1, y0, y1, out);
}

void RollRenderer::RenderParallel(int x0, int x1, int y0, int y1, bool lineFlicker, int threads,
                                  RollPixel* out) const {
  const int rows = y1 - y0;
  // The worker count is clamped to the number of columns.
  RowWorkers workers(std::clamp(threads, 0, std::max(x1 - x0, 0)));
  workers.Start(x1 - x0, [&](int begin, int end, int) {
    // Offsets are relative to x0; advancing out by begin * rows matches the column-major layout,
    // so workers write disjoint blocks.
    Render(x0 + begin, x0 + end, y0, y1, lineFlicker, out + static_cast<size_t>(begin) * rows);
  });
  workers.Wait();
}
