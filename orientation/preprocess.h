// Turns an 8-bit RGB frame of any size into the network input: a resize to 416 x 416 (aspect ratio not kept) with
// a triangle filter that widens when it shrinks, a centre crop to 384 x 384 folded into the filter tables, and the
// ImageNet per-channel normalisation; planar single-precision output.
#pragma once

#include <cstdint>

extern "C" {

// The input samples that feed one output sample of an axis.
struct orient_resample_span {
  int32_t first;  // index of the first input sample used
  int32_t count;  // number of taps; 0 or less: the output sample has no taps
};

// Filter table of one axis for out_size samples of an in_size -> resize_to resize, starting crop_offset samples in.
// On success (0) *spans (out_size entries) and *weights (out_size rows of *taps floats, row i holding the count
// weights of output i, the rest zero) are malloc'ed blocks owned by the caller. -1 when an allocation failed; then
// nothing is returned or left allocated.
int orient_build_resample_table(int32_t in_size, int32_t resize_to, int32_t crop_offset, int32_t out_size,
                                orient_resample_span** spans, float** weights, int32_t* taps);

// rgb: width x height pixels, 3 bytes each (R, G, B), rows packed. out: 3 planes (R, G, B) of 384 x 384 floats.
// When a buffer cannot be allocated the output is all zeros; nothing is reported.
void orient_preprocess(const uint8_t* rgb, int32_t width, int32_t height, float* out);

}  // extern "C"
