// The argument of IScannerDriver::StartScan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct ScanRequest {
  int32_t Resolution = 2;  // always 2
  int32_t FilmColor = 1;   // a FilmColor value, carried as its integer
  int32_t ControlFlags = 0x200008;
  int32_t Reserved = 0;  // no driver reads it

  // The request the scan control sends for a film type: BW (bit 4) scans with 0x200000, everything else, the
  // chromogenic black-and-white film included, with 0x200008.
  static ScanRequest ForFilm(int32_t filmColor);

  bool operator==(const ScanRequest&) const = default;
  // "ScanRequest { Resolution = 2, FilmColor = 1, ControlFlags = 2097160, Reserved = 0 }"
  std::string ToString() const;
};

template <>
struct std::hash<ScanRequest> {
  size_t operator()(const ScanRequest& r) const noexcept;
};
