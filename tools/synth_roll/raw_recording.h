// A raw sensor recording of the roll as the developer-mode recorder keeps it: "raw-sensor.bin" with
// "raw-sensor.json", "dark.bin", "calibration.bin" with "calibration.json". The roll is run backwards through the
// CCD pipeline: the colour rows are spread over the readouts by their lags, the samples divided by the flat-field
// gains that the pipeline will compute from the calibration files. Replayed (with or without calibration) the
// recording gives back the roll's lines, behind a leader of air and followed by air.
#pragma once

#include <string>

#include "tools/synth_roll/roll_plan.h"
#include "tools/synth_roll/roll_renderer.h"

struct RawTruth {
  int pixels = 0, windowStart = 0, windowEnd = 0;
  int readouts = 0;         // records in raw-sensor.bin
  int lines = 0;            // output lines of a full replay (readouts - 16)
  int lineOffset = 0;       // the replay's output line m shows roll column m - lineOffset
  int filmStartReadout = 0;  // first readout (counted from 1, as the replay counts) whose red row sees film
  int filmEndReadout = 0;    // first readout after the film whose red row sees air again
  int filmDetected = 0;      // readout at which the replay's brightness rule raises FilmDetected; 0 if never
  int filmEnded = 0;         // readout at which it raises FilmEnded; 0 if never
  double baseline = 0;       // the rule's leader baseline
  int airBrightness = 0, filmBrightness = 0;  // brightness of the first readout and the darkest film readout
  int flatFrames = 0;
  double gainMean[3] = {};  // the pipeline's global flat means, G, B, R
};

// Writes the four files and their JSON companions into `folder`. Throws std::invalid_argument when the roll's
// height is not the CCD window's pixel count, std::runtime_error when a file cannot be written.
RawTruth WriteRawRecording(const RollPlan& plan, const RollRenderer& renderer, const std::string& folder,
                           int threads);
