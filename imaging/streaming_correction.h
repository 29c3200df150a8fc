// Colour correction of a whole full-roll TIFF into a 16-bit RGB positive, holding one row at a time: a statistics
// pass over the inner 90% of the roll (gray-world gains, 0.1% / 99.9% levels) and a conversion pass that streams
// the corrected rows into a new TIFF.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/color_levels.h"
#include "imaging/film_color.h"
#include "imaging/film_conversion.h"

namespace ColorCorrection {

struct HistogramStretch {
  double Scale = 0.0;
  int Low = 0;
  int High = 0;
};

// Reads the full roll at inputPath (uncompressed chunky rows of width pixels of `channels` 16-bit samples, R, G, B
// first, where its TIFF directory puts them; a roll without a directory to read, unfinished or cut short, has them
// at 16 little-endian or, "MM", at 8 big-endian) and writes the corrected positive to outputPath. A directory that
// says otherwise is refused (std::runtime_error "Unsupported full roll for colour correction (...): " + path).
// Returns false, writing nothing, when the statistics region holds no complete row. A truncated input ends both
// passes at its last complete row. File errors throw.
bool CorrectFromFileStreaming(const std::string& inputPath, const std::string& outputPath, int32_t width,
                              int32_t height, int32_t channels, FilmColor filmColor);

// Decodes one little-endian row into a planar row (width R, then width G, then width B samples) and converts it:
// density table (or none), matrix with ClampTo14 (or none), integer mean of the three (when asked).
void ConvertRow(const uint8_t* inputRow, uint16_t* planarRow, int32_t width, int32_t channels,
                const uint16_t* densityLut, const ColorMatrix* matrix, bool mean);

// The stretch of one channel after its gain: the histogram remapped through the gain, then the levels of
// FindStretchLevels and Scale = 65535 / (High - Low).
HistogramStretch StretchFromHistogram(const LevelHistogram& histogram, int64_t count, double gain);

}  // namespace ColorCorrection
