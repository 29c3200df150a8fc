// synth-roll: writes a synthetic film roll (full-roll TIFF files in the layouts asked for, optionally a raw sensor
// recording) and truth.json describing where everything really is.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "tools/synth_roll/raw_recording.h"
#include "tools/synth_roll/roll_plan.h"
#include "tools/synth_roll/roll_renderer.h"
#include "tools/synth_roll/scene_raster.h"
#include "tools/synth_roll/synth_options.h"
#include "tools/synth_roll/tiff_layouts.h"
#include "tools/synth_roll/truth_writer.h"

namespace {

// Help and listing return before any folder or file is made; --list prints "name set" per case,
// filtered by listSet when that is set. Otherwise the plan, scenes and renderer are built in that
// order, because each later step takes the earlier ones as input.
int Run(const SynthCommand& command) {
  if (command.help) {
    Console::Write(SynthHelpText());
    return 0;
  }
  if (command.list) {
    for (const CorpusCase& c : ReadCorpus(command.corpusPath)) {
      if (command.listSet.empty() || c.set == command.listSet) Console::WriteLine(c.name + " " + c.set);
    }
    return 0;
  }
  const auto started = std::chrono::steady_clock::now();
  const SynthParams& params = command.params;
  std::filesystem::create_directories(PathFromUtf8(command.outFolder));
  const RollPlan plan(params);
  const std::vector<Photo> photos = params.imageFolder.empty() ? std::vector<Photo>{} : LoadPhotos(params.imageFolder);
  const std::vector<SceneRaster> scenes = BuildScenes(plan, photos, params.threads);
  const RollRenderer renderer(plan, scenes);
  Console::WriteLine("synth-roll: " + std::to_string(plan.Frames().size()) + " frames, " +
                     std::to_string(plan.Width()) + " columns x " + std::to_string(plan.Height()) + " rows, " +
                     FilmName(params.film) + ", " + CameraName(params.camera) + ", seed " +
                     std::to_string(params.seed));
  // Files are written in list order; a layout listed twice writes the same path again.
  for (RollLayout layout : params.layouts) {
    const std::string path = command.outFolder + "/" + LayoutFileName(layout);
    WriteRollTiff(plan, renderer, layout, path, params.threads, params.doubled);
    Console::WriteLine("  wrote " + path);
  }
  // Stays default-constructed when no raw recording is asked for.
  RawTruth raw;
  if (params.raw) {
    raw = WriteRawRecording(plan, renderer, command.outFolder, params.threads);
    Console::WriteLine("  wrote " + command.outFolder + "/raw-sensor.bin (" + std::to_string(raw.readouts) +
                       " readouts, film detected at " + std::to_string(raw.filmDetected) + ", ended at " +
                       std::to_string(raw.filmEnded) + ")");
  }
  // Written last, so it can include where the raw recording detected and ended the film.
  const std::string truthPath = command.outFolder + "/truth.json";
  // nullptr leaves the raw recording out of the truth.
  const std::string truth = TruthJson(plan, params.raw ? &raw : nullptr);
  WriteFileBytes(truthPath, truth.data(), truth.size());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
  Console::WriteLine("  wrote " + truthPath + " in " + elapsed + " s");
  return 0;
}

}  // namespace

// Exit codes: 2 for an unusable command line, 1 for a failure while writing, 0 on success.
int main(int argc, char** argv) {
  SynthCommand command;
  try {
    command = ParseSynthCommand(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "synth-roll: %s\n", e.what());
    return 2;
  }
  try {
    return Run(command);
  } catch (const std::exception& e) {
    // Flushes the console first, so its progress lines come out before the error on stderr.
    Console::Flush();
    std::fprintf(stderr, "synth-roll: %s\n", e.what());
    return 1;
  }
}
