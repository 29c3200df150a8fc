// Shared by the two TIFF strip sources: the tile-request checks and the conversion of file samples into the
// tile layout. Private to frame_detection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace FrameDetect::TileCopy {

// Throws std::out_of_range("Tile [x..x+count) out of <bounds> [0..limit)") when the columns leave [0, limit), and
// std::invalid_argument when the buffer is shorter than count * height * 3 samples.
void CheckRequest(int xStart, int count, int limit, const char* bounds, int height, std::span<uint16_t> buffer);

// Copies samples 0, 1 and 2 of each of pixels file pixels (samplesPerPixel 16-bit samples each, in the file's
// byte order) to out[i * outStride + c].
void CopyPixels(const uint8_t* bytes, size_t pixels, int samplesPerPixel, bool bigEndian, uint16_t* out,
                size_t outStride);

// Copies count single 16-bit samples (one plane of a planar file) to out[i * outStride].
void CopySamples(const uint8_t* bytes, size_t count, bool bigEndian, uint16_t* out, size_t outStride);

}  // namespace FrameDetect::TileCopy
