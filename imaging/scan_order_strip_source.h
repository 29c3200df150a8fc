// A full-roll TIFF written in scan order: each file row is one scanner line across the film (portrait:
// ImageWidth < ImageLength), presented transposed, so strip column x is file row x.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "imaging/strip_source.h"
#include "imaging/tiff_header.h"

namespace FrameDetect {

class ScanOrderStripSource final : public IStripSource, public TiffStripFields {
 public:
  // Parses the file and closes it again; refuses what TiffStripSource refuses.
  explicit ScanOrderStripSource(std::string path) : TiffStripFields(std::move(path)) {}

  int Width() const override { return ImageLength; }
  int Height() const override { return ImageWidth; }
  // Reopens the file for every call; separate planes are read as well as chunky pixels.
  void ReadTile(int xStart, int count, std::span<uint16_t> buffer) const override;
};

}  // namespace FrameDetect
