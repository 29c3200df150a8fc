// The compressed-strip path of the TIFF writers: horizontal differencing (Predictor 2) of 16-bit samples and one
// zlib stream per strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// rows: rowCount rows of rowBytes bytes, each holding width pixels of samplesPerPixel 16-bit little-endian samples.
// Each sample becomes its difference to the same channel of the pixel on its left, modulo 65536; the first pixel
// of a row stays. Works right to left in place, so every difference uses the undifferenced neighbour.
void ApplyHorizontalPredictor16(uint8_t* rows, size_t rowCount, size_t rowBytes, uint32_t width,
                                int samplesPerPixel);

// The bytes as one zlib stream (RFC 1950): default level, window bits 15, memory level 8, default strategy.
// Throws std::runtime_error when zlib fails.
std::vector<uint8_t> DeflateZlib(const uint8_t* data, size_t size);
