// The colour chains a tile can be corrected with before it is sent ("correct" of "/tile" and "/raw-tile"): the
// program's film-type conversion, then white balance, the ICC profile, a fixed balance and tone curve, or tone
// curves learnt from the vendor's own 8-bit rendering of the same window. Runs on the server thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/film_color.h"

namespace ScanServer {

// A rendered window as host-order samples: planes R, G, B (and I) of Width x Height each.
struct TileImage {
  std::vector<uint16_t> Samples;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Planes = 0;
};

// The vendor's 8-bit rendering of the same window (R, G, B planes of Width x Height bytes), or none with the reason
// logged. May throw; the chain then falls back to the fixed balance.
using ReferenceRenderer = std::function<std::optional<std::vector<uint8_t>>(int32_t width, int32_t height)>;

// "density", "wb", "icc", "full", "rawicc", "kodak", "kodak8" or "guided16", compared exactly.
bool IsCorrectionChain(const std::string& correct);

// Applies the chain named by `correct` ("density", "wb", "icc", "full", "rawicc", "kodak", "kodak8", "guided16";
// anything else changes nothing) when the image has at least three planes, and returns the shift to use from
// then on: 0 after every full chain, the client's shift (0 becoming 1) after "density" and the ICC fallback.
// Throws when a present ICC profile is malformed.
int32_t ApplyCorrection(TileImage& image, const std::string& correct, int32_t shift, FilmColor filmColor,
                        const ReferenceRenderer& reference);

// The gamma step: when 0.01 < gamma < 10 and the image has at least three planes, a shifted image is first scaled
// from 14 to 16 bits (times 4, saturating at 65535), then every R, G and B sample goes through the gamma. Returns
// the shift to use from then on.
int32_t ApplyGammaStep(TileImage& image, double gamma, int32_t shift);

}  // namespace ScanServer
