// A full-roll TIFF whose rows run along the film (landscape: ImageWidth >= ImageLength), read as a strip.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "imaging/strip_source.h"
#include "imaging/tiff_header.h"

namespace FrameDetect {

class TiffStripSource final : public IStripSource, public TiffStripFields {
 public:
  // Parses the file and closes it again; throws std::runtime_error on anything but an uncompressed 16-bit
  // TIFF with at least three samples a pixel in one contiguous block.
  explicit TiffStripSource(std::string path) : TiffStripFields(std::move(path)) {}

  int Width() const override { return ImageWidth; }
  int Height() const override { return ImageLength; }
  // Reopens the file for every call.
  void ReadTile(int xStart, int count, std::span<uint16_t> buffer) const override;

  const int BitsPerSample = 16;  // the only depth accepted
};

}  // namespace FrameDetect
