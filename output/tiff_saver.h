// Per-frame TIFF files: opens the file and hands it to TiffFileWriter, always uncompressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_metadata.h"

namespace TiffSaver {

// Writes the planes as TiffFileWriter::Write does into path + kPartialFileSuffix (write-only, shared with nobody,
// behind a 64 KiB buffer), then moves it over path (replacing a file that exists). Errors propagate; the partial
// file is removed and a file already at path stays as it was.
void SaveTiff(const std::string& path, const uint16_t* planes, int32_t width, int32_t height, bool scale14To16,
              int32_t samplesPerPixel, bool flipVertical, bool flipHorizontal, int32_t sourceStride,
              const std::optional<ImageMetadata>& metadata);

}  // namespace TiffSaver
