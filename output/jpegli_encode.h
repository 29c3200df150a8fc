// The one place where the program drives the jpegli encoder. jpegli reports errors by calling an exit routine that
// must not return and is built without exception support, so its calls live in this C function with its own
// non-local exit.
#pragma once

#include <cstdint>

// Return values of jpegli_encode_16bit besides 0 (written).
inline constexpr int kJpegCannotOpen = -1;
inline constexpr int kJpegEncoderFailed = -2;
// Largest width or height the encoder accepts.
inline constexpr int32_t kJpegMaxDimension = 65500;

// Encodes width x height interleaved 16-bit R, G, B samples (host byte order, rows top to bottom, no padding) to a
// JPEG file at quality `quality` with baseline-limited tables, adaptive quantisation and progressive level 2.
// path is a NUL-terminated UTF-16 file name; the file is created anew. Never throws.
extern "C" int jpegli_encode_16bit(const uint16_t* rgb, int32_t width, int32_t height, int32_t quality,
                                   const char16_t* path);
