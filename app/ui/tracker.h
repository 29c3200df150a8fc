// The credits music's tracker module, measured and rendered to PCM by libmodplug. C linkage: the same two entry
// points serve the program and the tools that check its music.
#pragma once

#include <cstdint>

extern "C" {

// The module's play length in milliseconds without looping (libmodplug measures whole seconds); 0 when it cannot
// be loaded.
int tracker_length_ms(const uint8_t* data, int size);

// Renders the module once (no looping) as PCM at `frequency` Hz with `channels` channels of `bits` bits into
// `out`; returns the bytes written (at most `capacity`), 0 when it cannot be loaded.
int tracker_render_pcm(const uint8_t* data, int size, uint8_t* out, int capacity, int frequency, int channels,
                       int bits);
}
