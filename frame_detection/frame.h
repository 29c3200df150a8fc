// A frame found on the strip and the trimmed sub-frame that the save pipeline cuts out as one image. Both are
// half-open column ranges [Left, Right) along the film.
#pragma once

#include <string>

namespace FrameDetect {

struct Frame {
  int Index = 0;  // running number on the strip
  int Left = 0;
  int Right = 0;  // one past the last column
  double LeftConfidence = 0;   // 0 to 1
  double RightConfidence = 0;  // 0 to 1

  int Width() const { return Right - Left; }
  // "Frame[3] [100..250) w=150"
  std::string ToString() const;
};

struct SubFrame {
  int Index = 0;  // index of the frame it was cut from; all pieces of one frame share it
  int Left = 0;
  int Right = 0;
  double LeftConfidence = 0;
  double RightConfidence = 0;

  int Width() const { return Right - Left; }
};

}  // namespace FrameDetect
