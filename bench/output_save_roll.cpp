// The save pipeline end to end on a synthetic 36-frame colour-negative roll of 2000 rows in scan order: the
// program's frame detection, then per frame read, correction, classification by the orientation network on
// generated weights, crop, hash, TIFF and JPEG writing, thumbnail. The roll is saved once per worker count (1, 2,
// 4 and one per processor): frames per second, the speed-up against one worker (target: at least 3x on 4), peak
// memory (target: at most 600 MiB), and a check that every count wrote the same bytes. The one-worker save also
// gives the wall time per frame of each stage against a reference, the bare TIFF writes and JPEG encodes of the
// same frames (target: the work that is neither file I/O nor encoding, detection included, takes at most as long).
//   output_save_roll [--smoke] [--frames N] [--height H] [--threads T] [--stand-in] [--doubled]
//   (--smoke: 6 frames of 500 rows; T: the synthesiser's threads; --stand-in: a classifier that only reads its
//   input in place of the network; --doubled: the roll as doubled output records it, twice the columns and rows)
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <thread>
#include <string>
#include <vector>

#include "base/cut_list_writer.h"
#include "base/path_text.h"
#include "bench/bench_support.h"
#include "bench/bench_timing.h"
#include "frame_detection/detect_frames.h"
#include "imaging/tiff_strip_source.h"
#include "output/frame_detector.h"
#include "output/frame_output.h"
#include "output/frame_save.h"
#include "output/frame_workers.h"
#include "output/jpeg_writer.h"
#include "output/orient_detect.h"
#include "output/planar_frame.h"
#include "output/roll_paths.h"
#include "output/run_record.h"
#include "output/save_pipeline.h"
#include "output/save_stages.h"
#include "output/sha256.h"
#include "output/tiff_saver.h"
#include "orientation/classifier.h"
#include "orientation/weight_store.h"
#include "tools/orient_weight_generator.h"
#include "tests/imaging/heap_meter.h"
#include "tools/synth_roll/roll_plan.h"
#include "tools/synth_roll/roll_renderer.h"
#include "tools/synth_roll/roll_truth.h"
#include "tools/synth_roll/scene_raster.h"
#include "tools/synth_roll/tiff_layouts.h"
#include "tools/synth_roll/truth_writer.h"

namespace {

using SavePipeline::SaveStage;
constexpr size_t kStages = static_cast<size_t>(SaveStage::Count);
constexpr const char* kStageNames[kStages] = {"read",     "negative TIFF", "colour",       "orientation", "crop+trim",
                                              "SHA-256", "positive TIFF", "JPEG+EXIF",    "thumbnail"};

int64_t g_moment = 0;  // the clock while the roll is saved

// Workers report their stages at the same time.
std::array<std::atomic<int64_t>, kStages> g_stageNanoseconds{};

void CountStage(SaveStage stage, int64_t nanoseconds) { g_stageNanoseconds[static_cast<size_t>(stage)] += nanoseconds; }

// The SHA-256 of every file below the folder by its relative path, for comparing the saves of different worker
// counts without holding their bytes.
std::map<std::string, Sha256Digest> FilesBelow(const std::string& folder) {
  std::map<std::string, Sha256Digest> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    files[std::filesystem::relative(entry.path(), folder).string()] = Sha256(bytes.data(), bytes.size());
  }
  return files;
}

struct SaveRun {
  int workers = 0;
  double seconds = 0;
  double rssMiB = 0;
  double heapMiB = 0;
  bool rssReset = false;
  bool sameFiles = true;
  int overlap = 0;  // most classifications in flight at once
  std::array<int64_t, kStages> stageNanoseconds{};  // summed over the workers
};

// Classifications in flight and the most seen at once since the last reset: how far the workers classify in
// parallel, whatever the machine's load does to the times. Any worker thread.
std::atomic<int> g_classifying{0};
std::atomic<int> g_mostClassifying{0};

int CountedClassify(const uint8_t* rgb, int32_t width, int32_t height) {
  const int now = ++g_classifying;
  int most = g_mostClassifying.load();
  while (now > most && !g_mostClassifying.compare_exchange_weak(most, now)) {
  }
  const int result = orient_detect(rgb, width, height);
  --g_classifying;
  return result;
}

class BenchSettings final : public SavePipeline::ISaveSettings {
 public:
  std::string OutputDirectory() override { return outputDirectory; }
  int32_t CurrentFilmColor() override { return 1; }
  std::string LogDirectory() override { return logDirectory; }
  std::string outputDirectory;
  std::string logDirectory;
};

// Peak resident memory since the last reset, in MiB; the reset makes the peak the save's own.
bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return static_cast<bool>(clear);
}

double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// The written file as planes, for timing the bare writes of the same pixels.
PlanarFrame ReadPlanes(const std::string& tiff) {
  const FrameDetect::TiffStripSource source(tiff);
  std::vector<uint16_t> columns(static_cast<size_t>(source.Width()) * source.Height() * 3);
  source.ReadTile(0, source.Width(), columns);
  PlanarFrame frame = PlanarFrame::Allocate(source.Width(), source.Height());
  for (int x = 0; x < source.Width(); ++x) {
    for (int y = 0; y < source.Height(); ++y) {
      for (int c = 0; c < 3; ++c) {
        frame.data()[c * frame.PlaneSize() + int64_t{y} * frame.width + x] =
            columns[(static_cast<size_t>(x) * source.Height() + y) * 3 + c];
      }
    }
  }
  return frame;
}

bool HasArg(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

int ArgValue(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

// The program runs on the Windows heap, which gives a block of about a megabyte or more pages of its own and returns
// them when the block is freed. glibc raises that bound to 32 MiB as large blocks are freed and then keeps freed
// blocks in each save worker's arena, so the resident peak would count what every worker once freed (723 MiB for
// 4 workers where 271 MiB were live at once). A fixed bound makes glibc behave as the program's heap does.
void AllocateLikeTheProgramsHeap() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  AllocateLikeTheProgramsHeap();
  const bool smoke = Bench::IsSmoke(argc, argv);
  SynthParams params = ParamsForDifficulty(Difficulty::Typical);
  params.seed = 2002;
  params.frames = ArgValue(argc, argv, "--frames", smoke ? 6 : 36);
  params.height = ArgValue(argc, argv, "--height", smoke ? 500 : 2000);
  const int threads = ArgValue(argc, argv, "--threads", 4);
  params.doubled = HasArg(argc, argv, "--doubled");

  Bench::Folder folder("output-save-roll");
  const std::string stamp = "2026-05-01-195447";
  const std::string out = folder.File("out") + "/";
  const std::string scan = out + stamp + "/";
  std::filesystem::create_directories(scan);
  const std::string roll = scan + "fullroll-" + stamp + ".tif";
  {
    const RollPlan plan(params);
    const std::vector<SceneRaster> scenes = BuildScenes(plan, {}, threads);
    const RollRenderer renderer(plan, scenes);
    WriteRollTiff(plan, renderer, RollLayout::ScanRgb, roll, threads, params.doubled);
    std::ofstream(folder.File("truth.json")) << TruthJson(plan, nullptr);
  }
  const RollTruth truth = ReadRollTruth(folder.File("truth.json"));
  std::printf("save pipeline: a roll of %d frames, %d columns x %d rows (scan order%s), the program's frame "
              "detector\n",
              static_cast<int>(truth.detection.Frames.size()), truth.width, truth.height,
              params.doubled ? ", doubled output" : "");

  BenchSettings settings;
  settings.outputDirectory = out;
  settings.logDirectory = folder.File("logs");
  std::filesystem::create_directories(PathFromUtf8(settings.logDirectory));
  SavePipeline::SetSettings(&settings);
  // The program's detector, called as the pipeline calls it, with its time taken apart.
  double detectSeconds = 0;
  size_t detected = 0;
  SavePipeline::SetFrameDetectorForTest([&](const FrameDetect::IStripSource& source, int32_t filmColor) {
    const auto start = BenchTiming::Clock::now();
    Scanmeld::FrameDetection::DetectionResult found = Scanmeld::FrameDetection::DetectFrames(
        source, filmColor, settings.OutputDirectory(), settings.LogDirectory());
    detectSeconds = BenchTiming::Seconds(start);
    detected = found.Frames.size();
    return found;
  });
  // The network itself, on generated weights that keep its signal alive: as costly as the program's own. With
  // --stand-in a classifier that only reads its input shows what the rest of the save does on more workers.
  const bool standIn = HasArg(argc, argv, "--stand-in");
  if (standIn) {
    OrientDetect::SetClassifierForTest([](const uint8_t* rgb, int32_t width, int32_t height) {
      uint32_t sum = 0;
      for (int64_t i = 0; i < int64_t{width} * height * 3; ++i) sum += rgb[i];
      return (sum >> 8) % 4 == 1 ? 1 : 0;
    });
  } else {
    const std::vector<uint16_t> weights = MakeLiveWeights(2002);
    if (orient_load_weights_buffer(weights.data(), weights.size() * sizeof(uint16_t)) != 0) {
      std::printf("the generated weights were refused\n");
      return 1;
    }
    OrientDetect::SetClassifierForTest(CountedClassify);
  }
  // The roll comes from the page cache, as right after a scan.
  {
    std::ifstream warm(roll, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (warm.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }

  // The records and the roll description carry the clock's date: every count saves at the same moment.
  g_moment = CutListWriter::NowMs();
  CutListWriter::SetClockForTest([] { return g_moment; });
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The smoke run only shows that several workers write what one writes.
  std::vector<int> counts = smoke ? std::vector<int>{1, 4} : std::vector<int>{1, 2, 4};
  if (!smoke && processors > 4) counts.push_back(std::min(processors, static_cast<int>(SavePipeline::kMaxSaveWorkers)));
  std::vector<SaveRun> runs;
  std::map<std::string, Sha256Digest> oneWorkerFiles;
  const int frames = static_cast<int>(truth.detection.Frames.size());
  double oneWorkerDetect = 0;
  for (const int workers : counts) {
    SaveRun measured;
    measured.workers = workers;
    SavePipeline::SetSaveWorkers(workers);
    // Each count saves into a folder of its own; the roll is the same file.
    const std::string runOut = folder.File("out-" + std::to_string(workers)) + "/";
    settings.outputDirectory = runOut;
    SavePipeline::RunRecord run = SavePipeline::CaptureRunSettings();
    run.rollTimestamp = stamp;
    {
      Bench::QuietConsole quiet;
      run.rollDir = SavePipeline::PrepareOutputDirs(runOut, stamp);
    }
    for (std::atomic<int64_t>& sum : g_stageNanoseconds) sum = 0;
    SavePipeline::SetStageObserverForBench(CountStage);
    SaveResult result;
    g_mostClassifying = 0;
    const bool rssReset = ResetPeakRss();
    const int64_t liveBefore = HeapMeter::StartPeak();
    {
      Bench::QuietConsole quiet;
      const auto start = BenchTiming::Clock::now();
      result = SavePipeline::SaveFramesFromTiff(roll, run, nullptr);
      measured.seconds = BenchTiming::Seconds(start);
    }
    measured.heapMiB = static_cast<double>(HeapMeter::Peak() - liveBefore) / (1 << 20);
    measured.rssMiB = PeakRssMiB();
    measured.rssReset = rssReset;
    measured.overlap = g_mostClassifying.load();
    if (workers == 1) oneWorkerDetect = detectSeconds;
    SavePipeline::SetStageObserverForBench(nullptr);
    for (size_t s = 0; s < kStages; ++s) measured.stageNanoseconds[s] = g_stageNanoseconds[s];
    if (!result.Success || result.Message.rfind("Saved " + std::to_string(frames) + " frames", 0) != 0) {
      std::printf("save with %d workers failed or not every frame of the truth found: %s\n", workers,
                  result.Message.c_str());
      return 1;
    }
    std::map<std::string, Sha256Digest> files = FilesBelow(run.rollDir);
    if (workers == 1) {
      oneWorkerFiles = std::move(files);
    } else {
      measured.sameFiles = files == oneWorkerFiles;
      std::filesystem::remove_all(runOut);
    }
    runs.push_back(measured);
  }
  SavePipeline::SetSaveWorkers(0);
  CutListWriter::SetClockForTest(nullptr);
  const std::string scanOne = folder.File("out-1") + "/" + stamp + "/";
  const double seconds = runs.front().seconds;
  const double rssMiB = runs.front().rssMiB;
  const double heapMiB = runs.front().heapMiB;
  const bool rssReset = runs.front().rssReset;
  detectSeconds = oneWorkerDetect;
  std::printf("  detection: %zu frames found (truth %d) in %.2f s, %.1f ms per frame\n", detected, frames,
              detectSeconds, detectSeconds * 1e3 / frames);

  // Reference: the same frames written bare, the negative and positive TIFF and the JPEG encode.
  double reference = 0;
  {
    Bench::QuietConsole quiet;
    for (int i = 1; i <= frames; ++i) {
      const std::string number = RollPaths::FileNumber(i);
      for (RollPaths::FrameFile kind : {RollPaths::FrameFile::Negative, RollPaths::FrameFile::PositiveTiff}) {
        const PlanarFrame planes = ReadPlanes(RollPaths::FramePath(scanOne, kind, number));
        const std::string copy = folder.File("bare.tif");
        const auto start = BenchTiming::Clock::now();
        TiffSaver::SaveTiff(copy, planes.data(), planes.width, planes.height, false, 3, false, false, 0, std::nullopt);
        reference += BenchTiming::Seconds(start);
        if (kind == RollPaths::FrameFile::PositiveTiff) {
          const auto encode = BenchTiming::Clock::now();
          JpegWriter::WriteJpeg16(folder.File("bare.jpg"), planes.data(), planes.width, planes.height, false, 97,
                                  false, 0);
          reference += BenchTiming::Seconds(encode);
        }
      }
    }
  }

  const std::array<int64_t, kStages>& oneWorkerStages = runs.front().stageNanoseconds;
  const auto stage = [&](SaveStage s) { return oneWorkerStages[static_cast<size_t>(s)] * 1e-9; };
  double staged = 0;
  std::printf("  per frame, by stage (ms):");
  for (size_t s = 0; s < kStages; ++s) {
    staged += oneWorkerStages[s] * 1e-9;
    std::printf(" %s %.1f%s", kStageNames[s], oneWorkerStages[s] * 1e-6 / frames, s + 1 < kStages ? "," : "\n");
  }
  const double ioAndEncode =
      stage(SaveStage::Read) + stage(SaveStage::Negative) + stage(SaveStage::PositiveTiff) + stage(SaveStage::Jpeg);
  const double other = seconds - ioAndEncode;
  std::printf("  whole save %.2f s: %.1f ms per frame, %.2f frames/s; outside the frames %.1f ms"
              " (detection %.1f ms)\n",
              seconds, seconds * 1e3 / frames, frames / seconds, (seconds - staged) * 1e3, detectSeconds * 1e3);
  std::printf("  bare TIFF writes + JPEG encode of the same frames: %.1f ms per frame\n", reference * 1e3 / frames);
  const int frameWidth = truth.detection.Frames[0].Right - truth.detection.Frames[0].Left;
  std::printf("  peak memory of the save: %.0f MiB resident%s, %.0f MiB on the heap (one frame of %d x %d: %.0f MiB)\n",
              rssMiB, rssReset ? "" : " (process peak: the reset was refused)", heapMiB, frameWidth, truth.height,
              frameWidth * double(truth.height) * 6 / (1 << 20));
  std::printf("  other work per frame: %.1f ms with detection, %.1f ms without\n", other * 1e3 / frames,
              (other - detectSeconds) * 1e3 / frames);
  Bench::Report("save pipeline: bare writes and encode / other work", reference / std::max(other, 1e-9), 1.0, other,
                reference);

  std::printf("  workers | whole save s | frames/s | speed-up | peak resident MiB | peak heap MiB | same files |"
              " classifying at once\n");
  double fourWorkers = 0;
  double mostResident = 0;
  for (const SaveRun& measured : runs) {
    const double speedUp = seconds / std::max(measured.seconds, 1e-9);
    if (measured.workers == 4) fourWorkers = measured.seconds;
    mostResident = std::max(mostResident, measured.rssMiB);
    std::printf("  %7d | %12.2f | %8.2f | %7.2fx | %17.0f%s | %13.0f | %10s | %19d\n", measured.workers,
                measured.seconds, frames / measured.seconds, speedUp, measured.rssMiB,
                measured.rssReset ? "" : " (process)", measured.heapMiB, measured.sameFiles ? "yes" : "NO",
                measured.overlap);
  }
  // What each frame's stages cost as more workers share the machine: a stage that grows is one that contends.
  std::printf("  per frame, by stage and workers (ms): ");
  for (size_t s = 0; s < kStages; ++s) std::printf("%s%s", kStageNames[s], s + 1 < kStages ? " / " : "\n");
  for (const SaveRun& measured : runs) {
    double sum = 0;
    std::printf("  %7d |", measured.workers);
    for (size_t s = 0; s < kStages; ++s) {
      sum += measured.stageNanoseconds[s] * 1e-6 / frames;
      std::printf(" %.1f%s", measured.stageNanoseconds[s] * 1e-6 / frames, s + 1 < kStages ? " /" : "");
    }
    std::printf(" | sum %.1f\n", sum);
  }
  const std::string classifier = standIn ? "the stand-in classifier" : "weights";
  Bench::Report("save pipeline with " + classifier + ": 4 workers against 1", seconds / std::max(fourWorkers, 1e-9),
                3.0, fourWorkers, seconds);
  if (!standIn) {
    // The store is shared by every worker; each thread that classifies holds one arena while it lives.
    std::printf("  classifier memory: weights %.1f MiB once, %.1f MiB arena per save worker\n",
                double(orient_weight_count() * sizeof(float)) / (1 << 20), double(orient_arena_bytes()) / (1 << 20));
  }
  std::printf("  peak resident memory of any save: %.0f MiB (target <= 600 MiB)\n", mostResident);
  for (const SaveRun& measured : runs) {
    if (!measured.sameFiles) {
      std::printf("the save with %d workers wrote other bytes than the one with 1\n", measured.workers);
      return 1;
    }
  }
  SavePipeline::SetFrameDetectorForTest(nullptr);
  OrientDetect::SetClassifierForTest(nullptr);
  SavePipeline::SetSettings(nullptr);
  return 0;
}
