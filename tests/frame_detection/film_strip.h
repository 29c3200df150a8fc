// An in-memory film strip with frames at known columns, for the tests of the optimiser's pixel stages (edge
// templates, template scorer) and the scorer's benchmark: bright unexposed film base in the gaps and the margins,
// darker textured scenes in the frames, each frame's exposed rows shifted by its own vertical weave.
#pragma once

#include <vector>

#include "tests/frame_detection/function_strip.h"

namespace FrameDetectTest {

struct FilmStripSpec {
  int width = 20000;
  int height = 500;
  int firstLeft = 600;  // left edge of frame 0
  int pitch = 3000;
  int maskWidth = 2800;
  int frames = 6;
  int weave = 0;  // largest vertical shift of a frame's exposed rows, either way
};

// The strip of spec, and in lefts the left edge of every frame.
FunctionStrip MakeFilmStrip(const FilmStripSpec& spec);
std::vector<int> FrameLefts(const FilmStripSpec& spec);
// The weave of frame k in rows (between -spec.weave and spec.weave).
int FrameWeave(const FilmStripSpec& spec, int k);

// Film-base colour of the strip.
inline constexpr int kBaseR = 15000, kBaseG = 11500, kBaseB = 10600;

}  // namespace FrameDetectTest
