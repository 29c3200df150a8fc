// The classifier's weight store: filled once per process from IEEE half-precision values, in the tensor order of
// weight_layout.h. Plain C entry points; diagnostics go to standard error
// and to the program's log (Console) with the prefix "orient: ".
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The exact binary32 value of a binary16 bit pattern (NaN payloads, signalling ones included, kept bit for bit).
float orient_fp16_to_float(uint16_t h);

// Converts byte_count / 2 little-endian half values into the store. 0 when loaded now or before, -1 when refused;
// a refusal leaves the store and the flag untouched. The caller keeps the buffer.
int orient_load_weights_buffer(const uint16_t* fp16, size_t byte_count);

// The same from a file (path in UTF-8). 0 when loaded now or before, -1 when refused.
int orient_load_weights_file(const char* path);

// 1 once a load succeeded, else 0.
int orient_is_loaded(void);

// Number of floats in the store (20,105,676).
size_t orient_weight_count(void);

// The store itself, for the forward pass.
float* orient_weight_data(void);

}  // extern "C"
