/*
 * Little-endian stream writers: each value goes out low byte first, one put per byte, and the
 * 64-bit writer is two 32-bit writes.
 */
#include "base/byte_order.h"

void WriteU16LE(std::ostream& stream, uint64_t value) {
  stream.put(static_cast<char>(value & 0xFF));
  stream.put(static_cast<char>((value >> 8) & 0xFF));
}

void WriteU32LE(std::ostream& stream, uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) stream.put(static_cast<char>((value >> shift) & 0xFF));
}

// A value 0x0000000100000002 writes 02 00 00 00 first, then 01 00 00 00.
void WriteU64LE(std::ostream& stream, uint64_t value) {
  WriteU32LE(stream, value & 0xFFFFFFFFu);
  WriteU32LE(stream, value >> 32);
}
