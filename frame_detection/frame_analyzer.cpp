/*
 * Maps a film-type code to a new analyser object. Reversal, classic and chromogenic
 * black-and-white get their own analysers; every other code, unknown ones included, gets colour
 * negative.
 */
#include "frame_detection/frame_analyzer.h"

#include "frame_detection/color_negative_analyzer.h"
#include "frame_detection/reversal_analyzer.h"
#include "imaging/film_color.h"

namespace FrameDetect {

std::unique_ptr<IFrameAnalyzer> IFrameAnalyzer::Create(int filmType) {
  switch (static_cast<FilmColor>(filmType)) {
    case FilmColor::ColorReversal: return std::make_unique<ReversalAnalyzer>();
    case FilmColor::BW: return std::make_unique<ClassicBWAnalyzer>();
    case FilmColor::BWC41: return std::make_unique<ChromogenicBWAnalyzer>();
    default: return std::make_unique<ColorNegativeAnalyzer>();
  }
}

}  // namespace FrameDetect
