// Deterministic 8-bit RGB test images (packed rows, 3 bytes per pixel) for the classifier's tests.
#pragma once

#include <cstdint>
#include <vector>

// Photograph-like content from a seed: a bright-to-dark vertical gradient, a colour ramp, a few soft blobs and
// noise, so that every stage of the network sees structure at several scales.
std::vector<uint8_t> SyntheticImage(int width, int height, uint64_t seed);

// Independent uniform noise in every sample.
std::vector<uint8_t> NoiseImage(int width, int height, uint64_t seed);
