// One frame of a roll written as three files (negative TIFF, positive TIFF, positive JPEG) plus the main window's
// thumbnail, and the roll folder that receives them.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/strip_source.h"
#include "output/frame_buffers.h"
#include "output/orient_result.h"
#include "output/planar_frame.h"
#include "output/run_record.h"
#include "output/scan_record.h"

namespace SavePipeline {

// The widest frame SaveFrame writes, in columns at the scanner's normal resolution.
inline constexpr int32_t kMaxFrameWidth = 10000;

struct FrameOutcome {
  OrientDetect::OrientResult Orientation = OrientDetect::OrientResult::Orient0;
  bool Saved = false;  // the negative, the positive TIFF and the thumbnail were written (the JPEG may have failed)
  bool Stopped = false;  // left unfinished by the program's exit (s_exiting)
  bool Skipped = false;  // nothing to cut (a width out of range, nothing left after the odd-dimension crop)
};

struct OddCrop {
  int64_t Origin = 0;  // first kept sample within each plane
  int32_t Width = 0;
  int32_t Height = 0;
};

struct FrameWidthTrim {
  int32_t Offset = 0;  // columns dropped on the left
  int32_t Width = 0;
};

// outputDirectory (ending with the separator) + rollTimestamp + separator, with its three frame folders made (each
// failure ignored).
std::string PrepareOutputDirs(const std::string& outputDirectory, const std::string& rollTimestamp);

// Reads columns [left, left + width) of the strip and writes frame `number` into the run's roll folder, corrected
// for the run's film type and turned upright when the run says so. Failures of one frame throw (the caller counts
// the frame as not saved); files written before the failure stay. A width outside 1..10000 (times
// run.columnScale), or a frame with nothing left after the odd-dimension crop, is skipped without a file; once
// s_exiting is set, a frame stops before its positive is written and is not saved. The frame's large buffers are
// taken from `buffers` (grown when the frame needs more) and left there for the next frame.
FrameOutcome SaveFrame(const RunRecord& run, const FrameDetect::IStripSource& source, const std::string& number,
                       int32_t left, int32_t width, int32_t height, ScanRecord record, bool flipV, bool flipH,
                       FrameBuffers& buffers);

// Drops an edge column and/or row of a buffer of width x height so that both become even; logs a change.
OddCrop CropOddDims(const uint16_t* planes, int32_t width, int32_t height);
// Trims a window just wider than a full (3000) or half (1500) frame down to it; logs a change. The bands and
// targets are in normal columns times `columnScale` (2 on a doubled recording).
FrameWidthTrim TrimFrameWidth(const FrameWindow& window, int32_t columnScale);
// Draws the window, mirrored as written, into 96 x 96 BGRA pixels (36,864 bytes), centred on white.
void MakeThumbnail(const FrameWindow& window, bool flipV, bool flipH, uint8_t* destination);

}  // namespace SavePipeline
