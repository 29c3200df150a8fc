// Little-endian 16-bit sample access on byte buffers. The scanner and the raw files are little-endian whatever
// the host; on little-endian hosts these are plain unaligned loads and stores.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t LoadU16LE(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  } else {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  }
}

inline void StoreU16LE(uint8_t* bytes, uint16_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, sizeof value);
  } else {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
  }
}

// Four samples in a row (one RGBI pixel).
inline void StoreU16x4LE(uint8_t* bytes, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t packed = a | (uint64_t{b} << 16) | (uint64_t{c} << 32) | (uint64_t{d} << 48);
    std::memcpy(bytes, &packed, sizeof packed);
  } else {
    StoreU16LE(bytes, a);
    StoreU16LE(bytes + 2, b);
    StoreU16LE(bytes + 4, c);
    StoreU16LE(bytes + 6, d);
  }
}

inline int32_t LoadI32LE(const uint8_t* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                              (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}
