/*
 * Gives the run record its derived values and fills a record from the installed settings and the
 * shell's switches.
 */
#include "output/run_record.h"

#include "output/frame_workers.h"
#include "output/roll_json.h"
#include "output/save_host.h"
#include "output/save_pipeline.h"
#include "output/scan_record.h"

namespace SavePipeline {

int32_t RunRecord::IsoNumber() const { return ParseIsoNumber(iso); }

std::string RunRecord::FilmColorLabel() const { return FilmColorName(static_cast<int32_t>(filmColor)); }

// Each setting and switch is read once here. The film colour is cast unchecked, so FilmColorLabel
// turns an unknown value into "unknown".
RunRecord CaptureRunSettings() {
  ISaveSettings& settings = Settings();
  RunRecord run;
  run.outputDirectory = settings.OutputDirectory();
  run.logDirectory = settings.LogDirectory();
  run.filmColor = static_cast<FilmColor>(settings.CurrentFilmColor());
  run.saveFullrollPositive = settings.SaveFullrollPositive();
  run.autoPortraitRotation = s_autoPortraitRotation.load();
  run.flipVertical = s_flipVertical.load();
  run.scannerTailFirst = s_tailFirst.load();
  run.scannerEmulsionDown = s_emulsionDown.load();
  run.saveWorkers = SaveWorkers();
  return run;
}

}  // namespace SavePipeline
