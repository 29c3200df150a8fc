// Writes one whole image held as planar 16-bit planes into a little-endian classic TIFF with interleaved 16-bit
// samples, optionally deflate-compressed. No shared state: any thread may write its own stream.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "imaging/image_metadata.h"

namespace TiffFileWriter {

// planes: R, G, B (and I with four samples per pixel) one after another, each height rows of sourceStride samples
// (0 means width) in host order; the image is the first width samples of each row. scale14To16 multiplies by 4,
// saturating at 65535. Compression is used only when asked for and the stream can tell its position. Leaves the
// stream open at the end of the file. Throws std::invalid_argument for a geometry it cannot write (nothing is
// written then) and std::runtime_error when the stream fails.
void Write(std::ostream& stream, const uint16_t* planes, int32_t width, int32_t height, bool scale14To16,
           int32_t samplesPerPixel, bool flipVertical, bool flipHorizontal, int32_t sourceStride,
           const std::optional<ImageMetadata>& metadata, bool compress);

}  // namespace TiffFileWriter
