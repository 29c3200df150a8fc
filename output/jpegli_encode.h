// The one place where the program drives the jpegli encoder. jpegli reports errors by calling an exit routine that
// must not return and is built without exception support, so its calls live in these C functions with their own
// non-local exit.
#pragma once

#include <cstdint>

// Return values of the encode functions besides 0 (written).
inline constexpr int kJpegCannotOpen = -1;
inline constexpr int kJpegEncoderFailed = -2;
// Largest width or height the encoder accepts.
inline constexpr int32_t kJpegMaxDimension = 65500;

namespace SavePipeline {
class JpegEncoderMemory;
}

// Supplies row y (0 = top) as width interleaved 16-bit R, G, B samples in host byte order: returns a pointer to
// the row, which may be `scratch` (room for one row) after filling it. Called inside the encoder's error frame, so
// it must not throw.
using JpegRowSource = const uint16_t* (*)(const void* context, int32_t y, uint16_t* scratch) noexcept;

extern "C" {

// Encodes a width x height image to a JPEG file at `quality` with baseline-limited tables, adaptive quantisation
// and progressive level 2, taking its rows from `source`. path is a NUL-terminated UTF-16 file name; the file is
// created anew. `memory`, when given, supplies the encoder's large blocks (see JpegEncoderMemory). Never throws.
int jpegli_encode_16bit_rows(JpegRowSource source, const void* context, int32_t width, int32_t height,
                             int32_t quality, const char16_t* path, SavePipeline::JpegEncoderMemory* memory);

// The same for an image already interleaved: rows top to bottom, no padding.
int jpegli_encode_16bit(const uint16_t* rgb, int32_t width, int32_t height, int32_t quality, const char16_t* path);

}  // extern "C"
