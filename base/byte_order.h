// Byte order, the one set: loads and stores of fixed-width integers in byte buffers (little- or big-endian, either
// chosen at run time for files that say their own order) and the little-endian stream writers of the TIFF and
// shell-link writers. Buffers need no alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>

// The low `size` bytes (1 to 8) of an unsigned value in the given order.
inline uint64_t LoadUnsigned(const uint8_t* bytes, int size, bool bigEndian) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
    value |= static_cast<uint64_t>(bytes[i]) << shift;
  }
  return value;
}

inline uint16_t LoadU16(const uint8_t* bytes, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>((bytes[0] << 8) | bytes[1]) : static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* bytes, bool bigEndian) {
  return static_cast<uint32_t>(LoadUnsigned(bytes, 4, bigEndian));
}
inline uint64_t LoadU64(const uint8_t* bytes, bool bigEndian) { return LoadUnsigned(bytes, 8, bigEndian); }

inline void StoreU16(uint8_t* bytes, uint16_t value, bool bigEndian) {
  bytes[bigEndian ? 1 : 0] = static_cast<uint8_t>(value);
  bytes[bigEndian ? 0 : 1] = static_cast<uint8_t>(value >> 8);
}

// Little-endian samples, the scanner's and the raw files' order: on little-endian hosts plain unaligned loads and
// stores, which the hot loops of the capture path rely on.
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

inline uint32_t LoadU32LE(const uint8_t* bytes) { return LoadU32(bytes, false); }
inline int32_t LoadI32LE(const uint8_t* bytes) { return static_cast<int32_t>(LoadU32LE(bytes)); }
inline uint64_t LoadU64LE(const uint8_t* bytes) { return LoadU64(bytes, false); }

inline void StoreU32LE(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Stream writers: one byte at a time through the stream; stream errors surface as the stream reports them (state
// bits or its exceptions).
void WriteU16LE(std::ostream& stream, uint64_t value);  // low 16 bits
void WriteU32LE(std::ostream& stream, uint64_t value);  // low 32 bits
void WriteU64LE(std::ostream& stream, uint64_t value);  // low 32 bits, then high 32 bits
