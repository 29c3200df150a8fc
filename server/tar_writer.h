// POSIX ustar entries as "/strip" streams them: a 512-byte header, the bytes, zero padding to the next 512-byte
// boundary. Nothing is held in memory beyond one header.
#pragma once

#include <cstdint>
#include <string>

#include "server/byte_stream.h"

namespace ScanServer {

inline constexpr int kTarBlock = 512;

// Header, the first `length` bytes, padding.
void WriteTarEntry(IByteStream& stream, const std::string& name, const uint8_t* bytes, int64_t length);
// One header: name (at most 100 bytes, each the low 8 bits of a character), mode 0000644, uid and gid 0, the size,
// the current time, the checksum, type "0" and the "ustar" magic with version "00".
void WriteTarHeader(IByteStream& stream, const std::string& name, int64_t size);
// Zero bytes from the end of an entry of `size` bytes to the next block boundary.
void WriteTarPadding(IByteStream& stream, int64_t size);
// Exactly `width` octal digits of the value, written from the right; digits beyond the width are dropped.
std::string ToOctal(int width, int64_t value);

}  // namespace ScanServer
