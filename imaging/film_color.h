// The film type the operator scans. Stored and passed as a 32-bit integer; any value other than the four members
// is treated as colour negative by every consumer.
#pragma once

#include <cstdint>
#include <string>

enum class FilmColor : int32_t {
  ColorNegative = 1,
  ColorReversal = 2,
  BW = 4,
  BWC41 = 8,  // chromogenic black-and-white
};

// Member name for log lines ("ColorNegative", ...); a value outside the enumeration prints as its number.
std::string FilmColorText(FilmColor color);
