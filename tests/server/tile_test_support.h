// Expected windows of the stand-in's strip for the tile and strip tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/vendor_standin/standin_server.h"

// Planes R, G, B (and I) of the columns [left, left + width) over `height` rows, host order.
inline std::vector<uint16_t> StandinPlanes(int32_t left, int32_t width, int32_t height, int planes) {
  std::vector<uint16_t> samples;
  samples.reserve(static_cast<size_t>(width) * height * planes);
  for (int p = 0; p < planes; ++p) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) samples.push_back(StandinSample(left + x, y, p));
    }
  }
  return samples;
}

// Samples as little-endian bytes, as the raw reply carries them.
inline std::string LittleEndianBytes(const std::vector<uint16_t>& samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<char>(samples[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(samples[i] >> 8);
  }
  return bytes;
}

inline std::vector<uint16_t> FromLittleEndian(const std::string& bytes) {
  std::vector<uint16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}
