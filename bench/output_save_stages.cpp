// Where the frame save of a full-roll TIFF spends its time, stage by stage, as the program's automatic save does it
// after a scan (the save pipeline's reprocess of the roll, the program's frame detector). Built natively and for
// Windows, so that one roll saved by both, on the same cores, shows which stages the Windows build loses (file
// writes, the encoders' build, threads). Per stage: the wall time summed over the frames and workers, per frame;
// the whole save in frames per second.
//   output_save_stages ROLL.tif --out DIR [--workers N] [--runs R] [--weights FILE]
//   (N: save workers, default one per processor; R: saves of the roll, the fastest counts)
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <hwy/targets.h>

#include "base/path_text.h"
#include "bench/bench_timing.h"
#include "orientation/weight_store.h"
#include "output/frame_workers.h"
#include "output/reprocess.h"
#include "output/roll_paths.h"
#include "output/save_pipeline.h"
#include "output/save_stages.h"

namespace {

using SavePipeline::SaveStage;
constexpr size_t kStages = static_cast<size_t>(SaveStage::Count);
constexpr const char* kStageNames[kStages] = {"read",    "negative TIFF", "colour",     "orientation", "crop+trim",
                                              "SHA-256", "positive TIFF", "JPEG+EXIF", "thumbnail"};

// Workers report their stages at the same time.
std::array<std::atomic<int64_t>, kStages> g_stageNanoseconds{};

void CountStage(SaveStage stage, int64_t nanoseconds) { g_stageNanoseconds[static_cast<size_t>(stage)] += nanoseconds; }

class BenchSettings final : public SavePipeline::ISaveSettings {
 public:
  std::string OutputDirectory() override { return outputDirectory; }
  int32_t CurrentFilmColor() override { return 1; }
  std::string LogDirectory() override { return logDirectory; }
  std::string outputDirectory;
  std::string logDirectory;
};

const char* ArgValue(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = ArgValue(argc, argv, "--out");
  if (argc < 2 || argv[1][0] == '-' || out == nullptr) {
    std::fprintf(stderr, "usage: output_save_stages ROLL.tif --out DIR [--workers N] [--runs R] [--weights FILE]\n");
    return 2;
  }
  const std::string roll = argv[1];
  const char* workers = ArgValue(argc, argv, "--workers");
  const char* runsText = ArgValue(argc, argv, "--runs");
  const char* weights = ArgValue(argc, argv, "--weights");
  const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 1;
  if (weights != nullptr && orient_load_weights_file(weights) != 0) {
    std::fprintf(stderr, "weights not loaded from %s\n", weights);
    return 1;
  }
  SavePipeline::SetSaveWorkers(workers != nullptr ? std::atoi(workers) : 0);

  BenchSettings settings;
  settings.outputDirectory = std::string(out) + RollPaths::kSeparator;
  settings.logDirectory = settings.outputDirectory + "logs";
  std::filesystem::create_directories(PathFromUtf8(settings.logDirectory));
  SavePipeline::SetSettings(&settings);
  SavePipeline::SetStageObserverForBench(CountStage);

  double best = 0;
  std::array<int64_t, kStages> bestStages{};
  std::string message;
  for (int run = 0; run < runs; ++run) {
    for (auto& stage : g_stageNanoseconds) stage = 0;
    SaveResult result;
    const auto start = BenchTiming::Clock::now();
    result = SavePipeline::Reprocess([](const std::string&) {}, "", "", "", roll);
    const double seconds = BenchTiming::Seconds(start);
    if (!result.Success) {
      std::printf("the save failed: %s\n", result.Message.c_str());
      return 1;
    }
    message = result.Message;
    if (run == 0 || seconds < best) {
      best = seconds;
      for (size_t s = 0; s < kStages; ++s) bestStages[s] = g_stageNanoseconds[s];
    }
    // Every run writes into an empty folder, as after a scan.
    std::filesystem::remove_all(PathFromUtf8(settings.outputDirectory));
    std::filesystem::create_directories(PathFromUtf8(settings.logDirectory));
  }
  SavePipeline::SetStageObserverForBench(nullptr);
  SavePipeline::SetSettings(nullptr);

  int frames = 0;
  std::sscanf(message.c_str(), "Saved %d", &frames);
  frames = std::max(frames, 1);
  // The save's own console lines come before this block.
  std::printf("== save stages\n%s; %d save workers; the fastest of %d runs\n", message.c_str(), SavePipeline::SaveWorkers(), runs);
  std::printf("whole save %.2f s, %.2f frames/s\n", best, frames / best);
  // The JPEG encoder picks its vector code at run time: what this process may choose from, best first.
  std::printf("JPEG encoder's vector targets here:");
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) std::printf(" %s", hwy::TargetName(target));
  std::printf("\n");
  int64_t staged = 0;
  for (int64_t ns : bestStages) staged += ns;
  std::printf("per frame, by stage (ms, summed over the workers):\n");
  for (size_t s = 0; s < kStages; ++s) {
    std::printf("  %-14s %8.1f  %5.1f%%\n", kStageNames[s], bestStages[s] * 1e-6 / frames,
                100.0 * double(bestStages[s]) / double(std::max<int64_t>(staged, 1)));
  }
  std::printf("  %-14s %8.1f\n", "all stages", staged * 1e-6 / frames);
  return 0;
}
