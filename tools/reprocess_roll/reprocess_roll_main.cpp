// reprocess-roll: cuts a saved full-roll TIFF into frames with the save pipeline, as the program's automatic frame
// save does after a scan, with the program's frame detector. The frames go into the output directory given by --out:
// into the folder named by the roll's time stamp there when the roll lies in its roll folder, else into a new roll
// folder. Unlike the window, which saves beside the roll wherever it lies, the tool leaves the roll's own folder
// alone unless --out is its parent: its options (no weights, --no-rotate) would write over the frames saved there.
//   reprocess-roll ROLL.tif --out DIR [--log-dir DIR] [--film N] [--weights FILE] [--no-rotate]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/path_text.h"
#include "orientation/weight_store.h"
#include "output/reprocess.h"
#include "output/roll_paths.h"
#include "output/save_pipeline.h"

namespace {

constexpr const char* kUsage =
    "usage: reprocess-roll ROLL.tif --out DIR [--log-dir DIR] [--film N] [--weights FILE] [--no-rotate]\n"
    "  --out DIR        output directory (created when missing): its save log, and the frames in DIR/STAMP,\n"
    "                   STAMP the name of the roll's folder when that is a roll time stamp, else a new one\n"
    "  --log-dir DIR    the frame detector's log folder (default: \"logs\" in the output directory)\n"
    "  --film N         film type 1, 2, 4 or 8 (default 1)\n"
    "  --weights FILE   orientation weights (weights_fp16.bin); without them every frame is upright\n"
    "  --no-rotate      do not classify or turn the positives\n";

class ToolSettings final : public SavePipeline::ISaveSettings {
 public:
  std::string OutputDirectory() override { return outputDirectory; }
  int32_t CurrentFilmColor() override { return filmColor; }
  std::string LogDirectory() override { return logDirectory; }
  std::string outputDirectory;
  std::string logDirectory;
  int32_t filmColor = 1;
};

int Run(int argc, char** argv) {
  std::string roll, out, logDir, weights;
  int film = 0;
  bool rotate = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--out" && hasValue) {
      out = argv[++i];
    } else if (arg == "--log-dir" && hasValue) {
      logDir = argv[++i];
    } else if (arg == "--film" && hasValue) {
      film = std::atoi(argv[++i]);
    } else if (arg == "--weights" && hasValue) {
      weights = argv[++i];
    } else if (arg == "--no-rotate") {
      rotate = false;
    } else if (roll.empty() && arg.rfind("--", 0) != 0) {
      roll = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (roll.empty() || out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  ToolSettings settings;
  settings.outputDirectory = out;
  if (settings.outputDirectory.back() != RollPaths::kSeparator) settings.outputDirectory += RollPaths::kSeparator;
  settings.logDirectory = logDir.empty() ? settings.outputDirectory + "logs" : logDir;
  if (film != 0) settings.filmColor = film;
  if (!weights.empty() && orient_load_weights_file(weights.c_str()) != 0) {
    std::fprintf(stderr, "reprocess-roll: weights not loaded from %s\n", weights.c_str());
    return 1;
  }
  SavePipeline::SetSettings(&settings);
  SavePipeline::s_autoPortraitRotation = rotate;
  std::error_code ignored;
  std::filesystem::create_directories(PathFromUtf8(settings.outputDirectory), ignored);
  std::filesystem::create_directories(PathFromUtf8(settings.logDirectory), ignored);

  SaveResult result;
  try {
    result = SavePipeline::Reprocess(
        [](const std::string& text) { Console::WriteLine("[AUTO] " + text); }, "", "", "", roll,
        SavePipeline::FramesFolder::InOutputDirectory);
  } catch (const std::exception& e) {
    result = SaveResult{false, std::string("Frame save error: ") + e.what()};
  }
  Console::WriteLine("[AUTO] Frame save: " + result.Message);
  SavePipeline::SetStatus(result.Success, result.Message);
  SavePipeline::SetSettings(nullptr);
  return result.Success ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reprocess-roll: %s\n", e.what());
    return 1;
  }
}
