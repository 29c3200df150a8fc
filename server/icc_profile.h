// The vendor's ICC profile as the tile routes use it: its A2B0 transform (lut16 layout: input curves, a 3-D
// colour look-up table, output curves) from 14-bit device RGB to 16-bit CIELAB, and the conversion of that CIELAB
// to 16-bit sRGB. The parsed profile is process-wide and kept once loaded. Not thread-safe: only the scan server's
// request thread calls it.
#pragma once

#include <cstdint>
#include <string>

namespace IccProfile {

inline constexpr const char* kProfilePath =
    "C:\\Program Files\\Pakon\\F-X35 COM SERVER\\Config\\ColorCorrection\\rpd.pf";

// Parses the profile on the first successful call (logging what it reads); later calls return true at once.
// False, with a log line, when the file cannot be read, is shorter than an ICC header, has no A2B0 tag or its
// transform is not 3-in / 3-out. Throws std::runtime_error, leaving the profile unloaded, when the tag's tables
// reach past the end of the file or describe no transform (a grid of fewer than 2 points, an empty curve).
bool Load();
bool IsLoaded();

// Planar buffer (R, G, B planes of width x height samples), in place: the samples' low 14 bits through the
// transform; plane R receives L*, G a*, B b* (L* x 65535 / 100, a* and b* as (value + 128) x 257). Logs and
// changes nothing while no profile is loaded.
void ApplyA2B0(uint16_t* planes, int32_t width, int32_t height);
// Planar 16-bit CIELAB (D50) to 16-bit sRGB, in place.
void LabToSrgb(uint16_t* planes, int32_t width, int32_t height);

// Test seams: read another file instead of the vendor's, and forget a loaded profile.
void SetPathForTest(const std::string& path);
void UnloadForTest();

}  // namespace IccProfile
