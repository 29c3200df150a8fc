// The full-roll TIFF files, written with libtiff so that they are independent of the program's own writers. Every
// file is uncompressed 16-bit with its pixels in one contiguous strip (one per plane for the planar layout), the
// form the program's strip readers take.
#pragma once

#include <string>

#include "tools/synth_roll/roll_plan.h"
#include "tools/synth_roll/roll_renderer.h"

// Writes the whole roll in `layout` to `path`; BigTIFF when the pixel data would pass 4 GiB. `doubled` writes it as
// the scanner's doubled output records it: every pixel twice across the film and two lines per column along it,
// the second half a column later. Throws std::runtime_error "Cannot write TIFF: " + path when libtiff fails.
void WriteRollTiff(const RollPlan& plan, const RollRenderer& renderer, RollLayout layout, const std::string& path,
                   int threads, bool doubled);
