// Finishing a converted frame: gray-world white balance, the stretch of 14-bit values to the full 16-bit range,
// and a gamma table. All work in place on a planar buffer (R, G, B planes of width x height samples each).
#pragma once

#include <cstdint>

namespace ColorCorrection {

// Gains that bring the means of the inner 90% (margins width / 20 and height / 20) to their common mean; a plane
// whose mean is 10 or less keeps gain 1. Every sample becomes ClampTo14(reading x gain). Logs the means and gains.
void GrayWorldWhiteBalance(uint16_t* planes, int32_t width, int32_t height);
// Gray world measured on the whole frame, without a guard on small means, then StretchPlane on each plane.
void AutoWhiteBalance(uint16_t* planes, int32_t width, int32_t height);
// StretchPlaneInner on each plane with the inner-90% margins.
void StretchTo16Bit(uint16_t* planes, int32_t width, int32_t height);
// Every sample through (i / 65535)^gamma x 65535, rounded.
void ApplyGamma(uint16_t* planes, int32_t width, int32_t height, double gamma);

// Stretch of one plane from its 0.1% / 99.9% levels to 0..65535; the levels come from all n samples.
void StretchPlane(uint16_t* plane, int64_t n);
// The same, with the levels measured on columns mx..width-mx-1 of rows my..height-my-1; every sample is rewritten.
void StretchPlaneInner(uint16_t* plane, int32_t width, int32_t height, int32_t mx, int32_t my);

}  // namespace ColorCorrection
