// Positive frames as JPEG files, and the EXIF block with the frame's metadata inserted into such a file.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "imaging/image_metadata.h"
#include "output/jpeg_encoder_memory.h"

namespace JpegWriter {

// Writes planar 16-bit R, G, B planes (each `height` rows of sourceStride samples, 0 meaning width; the image is the
// first width samples of each row) to a JPEG file at `path`, optionally mirrored. Throws std::runtime_error
// "jpegli: cannot open file '<path>'" or "jpegli_encode_16bit failed: <code>". A save worker passes its encoder
// memory, which the encode then uses for its large blocks.
void WriteJpeg16(const std::string& path, const uint16_t* planes, int32_t width, int32_t height, bool flipVertical,
                 int32_t quality, bool flipHorizontal, int32_t sourceStride,
                 SavePipeline::JpegEncoderMemory* memory = nullptr);

// Inserts an EXIF APP1 segment with the five metadata texts right after the SOI marker of an existing JPEG file.
// A file that is not a JPEG, or metadata too long for one segment, is rejected before the file is touched.
void InjectExif(const std::string& jpegPath, const ImageMetadata& metadata);

// The low 8 bits of each UTF-16 code unit of the text, then a NUL byte.
std::string ToExifAscii(std::string_view text);

// Most significant byte first.
void WriteU16BE(std::ostream& stream, uint32_t value);
void WriteU32BE(std::ostream& stream, uint32_t value);

}  // namespace JpegWriter
