// Cutting a saved full-roll TIFF into frames again: the automatic frame save after a scan with the program's own
// driver, and the operator's reprocess of the newest roll.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "output/frame_save.h"
#include "output/save_pipeline.h"
#include "output/save_result.h"

namespace SavePipeline {

// Where the frames of a full roll in a roll folder go: into that folder wherever it lies (the window), or into the
// output directory's folder of the same time stamp (a caller that names its output directory).
enum class FramesFolder { BesideTheRoll, InOutputDirectory };

// One run: takes the run slot (refused with kBusyText while another run is active), clears a pending cancel, takes
// the settings and switches it goes by (CaptureRunSettings), finds the newest roll when path is absent, writes the
// frames of a TIFF whose own folder is named by a roll time stamp (and is not the output directory itself) as
// framesFolder says, else into output directory + a new roll time stamp, and reads the roll's orientation from the
// TIFF's description. Errors of the frame save are not caught.
SaveResult Reprocess(const ProgressCallback& progress, const std::string& film, const std::string& iso,
                     const std::string& notes, const std::optional<std::string>& path,
                     FramesFolder framesFolder = FramesFolder::BesideTheRoll);
// The same run in a slot the caller took (on the thread that decided to start it), held until it returns.
SaveResult Reprocess(RunGuard slot, const ProgressCallback& progress, const std::string& film, const std::string& iso,
                     const std::string& notes, const std::optional<std::string>& path,
                     FramesFolder framesFolder = FramesFolder::BesideTheRoll);

// The full-roll TIFF that a reprocess of this roll folder reads, by the same choice as for the newest roll; none
// when the folder holds none.
std::optional<std::string> FullrollIn(const std::string& rollFolder);

// The full-roll TIFF of the newest roll folder in the output directory, else "fullroll_untouched.tif" there.
std::optional<std::string> FindLatestFullroll();
// The same in outputDirectory (ending with the separator).
std::optional<std::string> FindLatestFullroll(const std::string& outputDirectory);

// (tailFirst, emulsionDown) from an ImageDescription: a JSON record's flags, or the words "tail-first" and
// "emulsion-down" in any case. Throws when a description starting with "{" is not a valid record.
std::pair<bool, bool> ParseDescription(const std::optional<std::string>& description);

// Exactly 17 characters with "-" at positions 4, 7 and 10, as RollTimestamp makes them.
bool IsRollTimestampName(std::string_view name);

}  // namespace SavePipeline
