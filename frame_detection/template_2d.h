// The appearance of one kind of frame edge, learnt from the strip: a narrow tile around the edge reduced to
// horizontal bands of mean colour, z-normalised and averaged over the strip's most confident gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace FrameDetect {

struct Template2D {
  // Normalised band means; index (column * Bands + band) * 3 + channel (0 red, 1 green, 2 blue).
  std::vector<double> Values;
  int32_t Columns = 0;     // tile width in strip columns
  int32_t Bands = 0;       // horizontal bands
  int32_t BandHeight = 0;  // rows per band
  int32_t TopMargin = 0;   // rows skipped above band 0

  // Band b covers rows [TopMargin + b * BandHeight, TopMargin + (b + 1) * BandHeight).
  size_t ValueCount() const { return static_cast<size_t>(Columns) * static_cast<size_t>(Bands) * 3; }
};

// The layout of the templates the detector builds: 40 columns, 100 bands, the 200 rows along each long edge of
// the strip (sprocket holes, film rebate) left out.
inline constexpr int32_t kTemplateColumns = 40;
inline constexpr int32_t kTemplateBands = 100;
inline constexpr int32_t kTemplateMargin = 200;

}  // namespace FrameDetect
