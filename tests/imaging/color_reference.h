// Plain double-precision transcriptions of the colour operations, one sample at a time, with their own tables and
// rounding. The optimised library must match them bit for bit; the benchmark measures against them.
#pragma once

#include <cstdint>
#include <vector>

namespace ColorReference {

// Add 0.5, truncate toward zero with saturation to 32 bits (NaN gives 0), clamp to 0..max.
uint16_t Round(double value, int max);
uint16_t Density(uint16_t sample);
uint16_t Reading14(uint16_t sample);

void FilmColor(uint16_t* planes, int width, int height, int filmColor);
void GrayWorld(uint16_t* planes, int width, int height);
void AutoWhiteBalance(uint16_t* planes, int width, int height);
void StretchTo16Bit(uint16_t* planes, int width, int height);
void ToneCurve(uint16_t* planes, int width, int height);
void Gamma(uint16_t* planes, int width, int height, double gamma);

// The save pipeline's chain: film type, gray world, stretch.
void FrameChain(uint16_t* planes, int width, int height, int filmColor);

}  // namespace ColorReference

namespace ColorReference {

// The streaming full-roll correction over rows held in memory: `rows` complete rows of width pixels of `channels`
// samples each (R, G, B first). Returns the corrected rows as interleaved R, G, B, or nothing when the statistics
// region holds no pixel.
std::vector<uint16_t> StreamingCorrection(const std::vector<uint16_t>& samples, int width, int height, int rows,
                                          int channels, int filmColor);

}  // namespace ColorReference
