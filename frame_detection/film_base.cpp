#include "frame_detection/film_base_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "frame_detection/dsp.h"

namespace FrameDetect::FilmBase {
namespace {

// Strips shorter than this keep the start calibration: too little film to measure.
constexpr size_t kMinCalibrationColumns = 200;
// The leader is searched only in the first columns of the strip, the trailer only in the last ones.
constexpr size_t kLeaderSearchColumns = 5000;
constexpr size_t kTrailerSearchColumns = 5000;
// A trailer is a run of more than this many base-like columns.
constexpr int kMinTrailerRun = 200;
// Air: no film in the light path. The calibrated scan puts it at the flat-field level, about 50000 in every
// channel, and even an uncalibrated one above 40000; the palest film base, black-and-white, passes under half that.
constexpr double kAirLevel = 40000;

double Mean(std::span<const double> values, std::span<const size_t> columns) {
  double sum = 0;
  for (size_t x : columns) sum += values[x];
  return sum / static_cast<double>(columns.size());
}

bool IsAir(const ProfileData& profile, size_t x) {
  return profile.meanR[x] >= kAirLevel && profile.meanG[x] >= kAirLevel && profile.meanB[x] >= kAirLevel;
}

}  // namespace

void MeasureBase(const ProfileData& profile, std::span<const size_t> columns, DminCalibration& base) {
  const double count = static_cast<double>(columns.size());
  const std::vector<double>* channels[3] = {&profile.meanR, &profile.meanG, &profile.meanB};
  double mean[3];
  double spread[3];
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    double squares = 0;
    for (size_t x : columns) {
      const double v = (*channels[c])[x];
      sum += v;
      squares += v * v;
    }
    mean[c] = sum / count;
    spread[c] = std::max(1.0, std::sqrt(std::max(0.0, squares / count - mean[c] * mean[c])));
  }
  base.R = mean[0];
  base.G = mean[1];
  base.B = mean[2];
  base.SpreadR = spread[0];
  base.SpreadG = spread[1];
  base.SpreadB = spread[2];
}

std::vector<size_t> OrderByValue(std::span<const double> values, std::span<const size_t> columns, bool descending) {
  std::vector<size_t> order(columns.begin(), columns.end());
  const double last = descending ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  auto key = [&](size_t x) { return std::isnan(values[x]) ? last : values[x]; };
  if (descending) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) > key(b); });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  }
  return order;
}

DminCalibration Calibrate(const ProfileData& profile, Variant variant) {
  const bool negative = variant == Variant::Negative;
  DminCalibration dmin;
  // Start values: a typical orange colour-negative base, or a dark slide base.
  dmin.R = negative ? 15500 : 5000;
  dmin.G = negative ? 11500 : 5000;
  dmin.B = negative ? 10600 : 5000;
  dmin.SpreadR = dmin.SpreadG = dmin.SpreadB = 4.0;
  const size_t n = profile.ColumnCount();
  if (n < kMinCalibrationColumns) return dmin;
  const std::vector<double>& mb = profile.meanBrightness;
  const std::vector<double>& lv = profile.localVariance;

  // The film: the strip without the air before and after it (a scan started before the film reached the sensor).
  // Air is brighter than any base and as flat: taken for the base, it made every gap score wrong and the detection
  // fail.
  size_t filmStart = 0, filmEnd = n;
  while (filmStart < n && IsAir(profile, filmStart)) ++filmStart;
  while (filmEnd > filmStart && IsAir(profile, filmEnd - 1)) --filmEnd;
  if (filmEnd - filmStart < kMinCalibrationColumns) filmStart = 0, filmEnd = n;
  const size_t length = filmEnd - filmStart;

  // Flat candidate columns: at most the median texture, away from the film's two ends.
  const size_t margin = std::min<size_t>(50, length / 4);
  const size_t from = filmStart + margin, to = filmEnd - margin;
  std::vector<double> textures(lv.begin() + static_cast<std::ptrdiff_t>(from),
                               lv.begin() + static_cast<std::ptrdiff_t>(to));
  std::sort(textures.begin(), textures.end());
  // The flatter half of the strip. The picture's texture bounds it, so the film base is always in it, but not base
  // lit by sprocket holes reaching into the profiled rows: far more textured than the base and brighter, a limit of
  // several medians let those columns pass, and as the brightest flat ones they became the base.
  const double varianceLimit = textures[textures.size() / 2];
  std::vector<size_t> flat;
  for (size_t x = from; x < to; ++x) {
    if (lv[x] <= varianceLimit) flat.push_back(x);
  }

  // The film base is the brightest flat film on a negative and the darkest on a slide.
  const std::vector<size_t> order = OrderByValue(mb, flat, negative);
  const size_t take = std::min(std::clamp<size_t>(order.size() / 200, 30, 200), order.size());
  const std::span<const size_t> base(order.data(), take);
  MeasureBase(profile, base, dmin);
  dmin.VarFloor = Mean(lv, base);
  const double level = dmin.MeanLevel();

  // Leader end, first pass: the first 100-column window of film whose brightness leaves the base level by 15 %.
  const size_t searchEnd = std::min(n, filmStart + kLeaderSearchColumns);
  int leaderEnd = 0;
  for (size_t x = filmStart + 100; x < searchEnd; ++x) {
    double sum = 0;
    for (size_t i = x - 100; i < x; ++i) sum += mb[i];
    if (std::fabs(sum / 100 - level) > 0.15 * level) {
      leaderEnd = static_cast<int>(x - 100);
      break;
    }
  }
  // Second pass when the strip starts almost at once with an image: the first textured or clearly non-base column.
  if (leaderEnd < static_cast<int>(filmStart) + 10) {
    const double textureLimit = std::max(5.0, 3 * dmin.VarFloor);
    for (size_t x = filmStart + 10; x < searchEnd; ++x) {
      const bool offBase = negative ? mb[x] < 0.5 * level : mb[x] > 2 * level;
      if (lv[x] > textureLimit || offBase) {
        leaderEnd = static_cast<int>(x);
        break;
      }
    }
  }
  dmin.LeaderEnd = leaderEnd;
  return dmin;
}

void ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin, Variant variant) {
  const size_t n = profile.ColumnCount();
  const double level = dmin.MeanLevel();
  double sum = 0;
  size_t count = 0;
  for (size_t x = 0; x < n; ++x) {
    const double mb = profile.meanBrightness[x];
    const bool baseBright = variant == Variant::Negative ? mb >= 0.7 * level : mb <= 1.3 * level;
    if (baseBright && profile.maskDistance[x] < 0.35 * level) {
      sum += profile.localVariance[x];
      ++count;
    }
  }
  if (count >= 10) {
    const double average = sum / static_cast<double>(count);
    // On slides the base-coloured columns include dense image areas; the calibration's own floor caps them.
    dmin.VarFloor = variant == Variant::Negative ? average : std::min(average, 10 * dmin.VarFloor);
    return;
  }
  const size_t leader = std::min(static_cast<size_t>(std::max(0, dmin.LeaderEnd)), n);
  if (leader > 0) {
    double leaderSum = 0;
    for (size_t x = 0; x < leader; ++x) leaderSum += profile.localVariance[x];
    dmin.VarFloor = leaderSum / static_cast<double>(leader);
  } else {
    dmin.VarFloor = (dmin.SpreadR + dmin.SpreadG + dmin.SpreadB) / 3;
  }
}

int FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin, Variant variant) {
  const int n = static_cast<int>(profile.ColumnCount());
  const int lo = std::max(0, n - static_cast<int>(kTrailerSearchColumns));
  const double level = dmin.MeanLevel();
  const double varianceLimit = std::max(10.0, 4 * dmin.VarFloor);
  const std::vector<double>& mb = profile.meanBrightness;
  const std::vector<double>& lv = profile.localVariance;

  int run = 0;
  for (int x = n - 1; x >= lo; --x) {
    const bool bright = variant == Variant::Negative ? mb[x] > 0.7 * level : mb[x] <= 3 * level;
    if (lv[x] < varianceLimit && bright) {
      ++run;
      continue;
    }
    if (run > kMinTrailerRun) return x + 1;
    run = 0;
  }
  if (run > kMinTrailerRun) return lo;
  if (variant == Variant::Negative) return n;

  // A slide strip may end in air: very bright columns after the last frame.
  const int tail = std::min(20, n - lo);
  if (tail <= 0) return n;
  double sum = 0;
  for (int x = n - tail; x < n; ++x) sum += mb[x];
  const double tailMean = sum / tail;
  if (tailMean <= 30000) return n;
  for (int x = n - 1; x >= lo; --x) {
    if (mb[x] < tailMean / 2) return std::min(x + 1, n);
  }
  return n;
}

std::vector<double> ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin, int start, int end,
                                     Variant variant) {
  const int n = static_cast<int>(profile.ColumnCount());
  std::vector<double> scores(static_cast<size_t>(n), 0.0);
  const double d = dmin.MeanLevel();
  const double vf = dmin.VarFloor;
  const int from = std::clamp(start, 0, n);
  const int to = std::clamp(end, from, n);
  for (int x = from; x < to; ++x) {
    const double mb = profile.meanBrightness[x];
    const double lv = profile.localVariance[x];
    const double mask = 1 - Dsp::Sigmoid(profile.maskDistance[x], 0.25 * d, 0.1 * d);
    if (variant == Variant::Negative) {
      const double bright = Dsp::Sigmoid(mb, 0.6 * d, 0.12 * d);
      const double smooth = 1 - Dsp::Sigmoid(lv, 5 * vf, std::max(1.0, 1.5 * vf));
      scores[x] = std::pow(bright, 0.3) * std::pow(smooth, 0.3) * std::pow(mask, 0.4);
    } else {
      const double dark = 1 - Dsp::Sigmoid(mb, 1.5 * d, 0.3 * d);
      const double smooth = 1 - Dsp::Sigmoid(lv, 3 * vf, std::max(1.0, 0.8 * vf));
      scores[x] = std::pow(dark, 0.05) * std::pow(smooth, 0.65) * std::pow(mask, 0.3);
    }
  }
  if (variant == Variant::Reversal) return Dsp::MovingAverage(scores, 20);
  return scores;
}

}  // namespace FrameDetect::FilmBase
