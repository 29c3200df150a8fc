// A full roll recorded with doubled output, seen at the scanner's normal resolution. Doubled output writes every
// pixel across the film twice (pixels 2p and 2p + 1 alike in every sample) and two lines per sensor readout along
// it, the second half a readout after the first; the normal output of that readout is their rounded mean. The
// halved view gives back exactly that: strip column j is the mean of columns 2j and 2j + 1, row r is row 2r.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/strip_source.h"

namespace FrameDetect {

// Whether the strip is a doubled recording: an even number of rows in which every sampled column holds each pixel
// twice (2p and 2p + 1 equal in R, G and B) and not one value throughout. Reads a few columns spread along the
// strip; a read error passes to the caller.
bool IsDoubledStrip(const IStripSource& source);

// Columns of the strip per column at the scanner's normal resolution: 2 for a doubled recording, else 1.
int32_t StripScale(const IStripSource& source);

class HalvedStripSource final : public IStripSource {
 public:
  // Borrows `doubled`, which must outlive the view.
  explicit HalvedStripSource(const IStripSource& doubled) : doubled_(doubled) {}

  int Width() const override { return doubled_.Width() / 2; }
  int Height() const override { return doubled_.Height() / 2; }
  // Reads columns 2 xStart .. 2 (xStart + count) - 1 of the doubled strip, a block at a time; errors as the
  // interface says (the bounds are those of the halved strip).
  void ReadTile(int xStart, int count, std::span<uint16_t> buffer) const override;

 private:
  const IStripSource& doubled_;
};

}  // namespace FrameDetect
