// Per-frame TIFF files: opens the file and hands it to TiffFileWriter, always uncompressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_metadata.h"

namespace TiffSaver {

// Creates the file (replacing one that exists), write-only, shared with nobody, behind a 64 KiB buffer, and
// writes the planes as TiffFileWriter::Write does. The file is closed on every path; errors propagate and a
// partly written file stays on disk.
void SaveTiff(const std::string& path, const uint16_t* planes, int32_t width, int32_t height, bool scale14To16,
              int32_t samplesPerPixel, bool flipVertical, bool flipHorizontal, int32_t sourceStride,
              const std::optional<ImageMetadata>& metadata);

}  // namespace TiffSaver
