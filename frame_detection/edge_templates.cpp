/*
 * Builds the end and start edge templates from the strip's confident gaps. For each gap whose peak
 * reaches config.TemplateGapThreshold and whose width is 30 to 400, it reads two tile windows, one
 * centred on the gap start and one on the gap end, provided both lie inside the strip. BandMeans
 * reduces each tile to per-column, per-band, per-channel means, and each result is z-normalised.
 * AverageTemplate then averages the end tiles and the start tiles separately and normalises them
 * again. One tile buffer is reused for every read, and both templates are returned or neither.
 */
#include "frame_detection/edge_templates.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "frame_detection/band_means_internal.h"
#include "frame_detection/dsp.h"

namespace FrameDetect {
namespace {

// A gap narrower than this has no clean edge on both sides; wider is a blank frame or the leader, not a gap.
constexpr int kMinTemplateGapWidth = 30;
constexpr int kMaxTemplateGapWidth = 400;

}  // namespace

// Writes out[(j * bands + b) * 3 + c] for output column j, which comes from tile column
// firstColumn + j. Band b covers rows [top + b * bandHeight, top + (b + 1) * bandHeight), clipped
// to 0, rowLimit and height. With top 10 and bandHeight 5, band 2 is rows [20, 25). The row bounds
// are int64 so that products of large bands do not overflow int.
void BandMeansInternal::Compute(const uint16_t* tile, int height, int top, int bandHeight, int bands, int rowLimit,
                                int columnCount, int firstColumn, double* out) {
  for (int j = 0; j < columnCount; ++j) {
    const uint16_t* column = tile + static_cast<size_t>(firstColumn + j) * static_cast<size_t>(height) * 3;
    for (int b = 0; b < bands; ++b) {
      const int64_t from = std::max<int64_t>(0, top + static_cast<int64_t>(b) * bandHeight);
      const int64_t to = std::min<int64_t>({top + static_cast<int64_t>(b + 1) * bandHeight, rowLimit, height});
      // Whole-number sums: exact in any order, and a double holds them exactly (2^53 is far off), so they are the
      // row-order sums of doubles without waiting on each addition.
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t row = from; row < to; ++row) {
        const uint16_t* pixel = column + row * 3;
        sum[0] += pixel[0];
        sum[1] += pixel[1];
        sum[2] += pixel[2];
      }
      double* mean = out + (static_cast<size_t>(j) * static_cast<size_t>(bands) + static_cast<size_t>(b)) * 3;
      const double count = static_cast<double>(to - from);
      // A band clipped to no rows gets 0 instead of a division by zero.
      for (int c = 0; c < 3; ++c) mean[c] = to > from ? static_cast<double>(sum[c]) / count : 0.0;
    }
  }
}

std::vector<double> JointOptimizer::BandMeans(std::span<const uint16_t> tile, int height, int top, int bandHeight,
                                              int bands, int columnCount, int firstColumn) {
  // The product is taken in uint64 so it cannot wrap, which keeps every column read inside the
  // tile; top and bandHeight are not checked here because Compute clips the rows itself.
  if (height < 0 || bands < 0 || columnCount < 0 || firstColumn < 0 ||
      (static_cast<uint64_t>(firstColumn) + static_cast<uint64_t>(columnCount)) * static_cast<uint64_t>(height) * 3 >
          tile.size()) {
    throw std::invalid_argument("BandMeans: columns [" + std::to_string(firstColumn) + ".." +
                                std::to_string(static_cast<int64_t>(firstColumn) + columnCount) + ") of height " +
                                std::to_string(height) + " outside a tile of " + std::to_string(tile.size()) +
                                " samples");
  }
  std::vector<double> means(static_cast<size_t>(columnCount) * static_cast<size_t>(bands) * 3);
  // A rowLimit of height - kTemplateMargin keeps the bottom kTemplateMargin rows out of every
  // band.
  BandMeansInternal::Compute(tile.data(), height, top, bandHeight, bands, height - kTemplateMargin, columnCount,
                             firstColumn, means.data());
  return means;
}

// The tiles arrive already z-normalised, so each one weighs the same whatever its exposure; the
// averaged result is normalised again.
std::vector<double> JointOptimizer::AverageTemplate(std::span<const std::vector<double>> tiles, size_t length) {
  if (tiles.empty()) throw std::invalid_argument("AverageTemplate: no tiles");
  std::vector<double> sum(length, 0.0);
  for (const std::vector<double>& tile : tiles) {
    if (tile.size() != length) {
      throw std::invalid_argument("AverageTemplate: a tile of " + std::to_string(tile.size()) + " values, not " +
                                  std::to_string(length));
    }
    for (size_t i = 0; i < length; ++i) sum[i] += tile[i];
  }
  const double count = static_cast<double>(tiles.size());
  for (double& v : sum) v /= count;
  Dsp::ZNormalize(sum);
  return sum;
}

std::pair<std::optional<Template2D>, std::optional<Template2D>> JointOptimizer::EdgeTemplates2D(
    const IStripSource& source, std::span<const GapRegion> gaps, const FramePipelineConfig& config,
    const LogCallback& log) {
  const int height = source.Height();
  const int width = source.Width();
  // bandHeight must come out at least 1. Integer division drops any remainder rows below the last
  // band.
  if (height - 2 * kTemplateMargin < kTemplateBands) {
    LogLine(log, "EdgeTemplates2D: strip too short for banding");
    return {};
  }
  const int bandHeight = (height - 2 * kTemplateMargin) / kTemplateBands;

  std::vector<uint16_t> tile(static_cast<size_t>(kTemplateColumns) * static_cast<size_t>(height) * 3);
  const auto edgeTile = [&](int x) {
    source.ReadTile(x, kTemplateColumns, tile);
    std::vector<double> means =
        BandMeans(tile, height, kTemplateMargin, bandHeight, kTemplateBands, kTemplateColumns, 0);
    Dsp::ZNormalize(means);
    return means;
  };
  const int half = kTemplateColumns / 2;
  // x is int64 so that a window starting before column 0 (gap.Start - half < 0) is rejected rather
  // than wrapped.
  const auto inside = [&](int64_t x) { return x >= 0 && x + kTemplateColumns <= width; };
  std::vector<std::vector<double>> ends, starts;
  for (const GapRegion& gap : gaps) {
    // Written as a negated >= so that a NaN peak is skipped as well.
    if (!(gap.Peak >= config.TemplateGapThreshold)) continue;
    if (gap.Width() < kMinTemplateGapWidth || gap.Width() > kMaxTemplateGapWidth) continue;
    const int64_t x0 = static_cast<int64_t>(gap.Start) - half;  // centred on the gap start: a frame's right edge
    const int64_t x1 = static_cast<int64_t>(gap.End) - half;    // centred on the gap end: the next frame's left edge
    // Both windows must fit or the gap is dropped, which keeps ends and starts the same length and
    // paired, so checking ends alone covers both.
    if (!inside(x0) || !inside(x1)) continue;
    ends.push_back(edgeTile(static_cast<int>(x0)));
    starts.push_back(edgeTile(static_cast<int>(x1)));
  }
  // An average of no tiles is no template, whatever the tuning asks for.
  if (ends.size() < static_cast<size_t>(std::max(0, config.MinTemplateGaps)) || ends.empty()) {
    LogLine(log, "EdgeTemplates2D: only " + std::to_string(ends.size()) +
                     " confident gaps, need >=" + std::to_string(config.MinTemplateGaps));
    return {};
  }
  // Equals the size BandMeans returns for kTemplateColumns columns and kTemplateBands bands.
  const size_t length = static_cast<size_t>(kTemplateColumns) * kTemplateBands * 3;
  const auto make = [&](const std::vector<std::vector<double>>& tiles) {
    return Template2D{AverageTemplate(tiles, length), kTemplateColumns, kTemplateBands, bandHeight, kTemplateMargin};
  };
  LogLine(log, "EdgeTemplates2D: built from " + std::to_string(ends.size()) + " gaps, " +
                   std::to_string(kTemplateColumns) + LogText::kTimes + std::to_string(kTemplateBands) +
                   LogText::kTimes + "3 = " + std::to_string(length) +
                   " values, bandHeight=" + std::to_string(bandHeight) + "px");
  return {make(ends), make(starts)};
}

}  // namespace FrameDetect
