// Byte order of 16-bit sample runs.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `count` 16-bit samples stored little-endian at `in` to `out` stored big-endian (high byte first). Neither
// pointer needs any alignment; the ranges must not overlap.
void CopyLe16ToBe16(uint8_t* out, const uint8_t* in, size_t count);
