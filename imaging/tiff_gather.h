// Rebuilds the two full-roll TIFFs of an unfinished scan from its stripe files: raw files of 256 scan lines of
// RGBI pixels each, stored column group by column group. Output in the full-roll form of StreamingTiffWriter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_metadata.h"

namespace TiffGather {

// Stripe k holds lines 256k to 256k + 255 (fewer in the last) of lineWidth pixels, in blocks of 256 columns,
// each block column by column, 8 bytes (R, G, B, I) a pixel. Writes the RGBI file, closes it and calls afterRgbi,
// then writes the RGB file; progress(done, total) follows each stripe of each pass, total = 2 x stripes. The
// stripe files are deleted once both outputs are finished and closed. A stripe shorter than its geometry leaves
// zeros; a missing stripe or a write error throws, and the file being written keeps a zero header. channels must
// be 4: otherwise std::invalid_argument "GatherDual requires 4ch input, got " + channels, before any file exists.
void GatherDual(const std::vector<std::string>& stripePaths, int32_t lineCount, int32_t lineWidth, int32_t channels,
                const std::string& rgbiPath, const std::string& rgbPath, const std::optional<ImageMetadata>& metadata,
                const std::function<void(int32_t done, int32_t total)>& progress,
                const std::function<void()>& afterRgbi);

}  // namespace TiffGather
