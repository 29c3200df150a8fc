// detect-accuracy: frame detection against ground truth over the synthesiser's corpus. Each roll is made at run
// time, detected through the application's entry (DetectFrames) and deleted. Prints per roll and aggregated: frames
// found (one-to-one at IoU >= 0.5), missed, spurious, merged and split; left and right edge errors of frames and
// sub-frames; pitch and mask-width error; camera type; leader-end and trailer-start error; the path that ran; time
// per stage, columns per second against a warm sequential read of the file, and peak memory. Compares with the
// stored baseline and exits with 1 when a roll's found share drops or its P95 edge error worsens by more than 2
// columns.
//   detect-accuracy                 the benchmark set (36-frame rolls, 2000 rows; about 1.3 GB each, one at a time)
//   detect-accuracy --smoke         a few small rolls of the CI set (the CI run)
//   detect-accuracy --cases a,b     named corpus cases
//   detect-accuracy --write-baseline   store this run's figures for its cases in the baseline file
//   detect-accuracy --keep DIR      keep each roll's truth, detector log and detected ranges in DIR/<case>/
//   detect-accuracy --rolls DIR     make each roll in DIR/<case>/ only when it is not there yet, and leave it there
//                                   (for repeated runs over a few cases; mind the disk)
//   detect-accuracy --doubled       each roll as doubled output ("--2x") records it (four times the file); every
//                                   figure is taken at the normal resolution and held to the same baseline, the
//                                   found share within a point
// Besides the found share it counts two faults that lose picture whatever the matching says: a frame or sub-frame
// reaching outside the strip, and a saved sub-frame narrower than half the roll's mask width that is not a frame
// cut by the film's start or end ("slivers"); and what the save pipeline makes of the result (frames, or its tiles
// when there are no frames or no pitch), the median saved width against the mask, and the share of the first and
// last picture that the saved spans leave out.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/console.h"
#include "base/path_text.h"
#include "bench/bench_support.h"
#include "bench/detect_accuracy_metrics.h"
#include "frame_detection/detect_frames.h"
#include "frame_detection/number_text.h"
#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"

namespace {

using namespace DetectAccuracy;
using Clock = std::chrono::steady_clock;
using FrameDetect::FixedText;

const char* const kSmokeCases[] = {"ci-negative-standard", "ci-reversal-standard", "ci-hard-classes",
                                   "ci-touching-overlapping"};
constexpr double kFoundTolerance = 0.05;  // per cent: rounding of the stored figure
constexpr double kDoubledFoundTolerance = 1.0;  // per cent: a doubled roll against the normal roll's figure
constexpr int kP95Slack = 2;              // columns
constexpr double kTimeTarget = 5.0;       // detection time against one warm read of the file
constexpr double kMemoryTargetMb = 1024;
constexpr int kEdgeTarget = 10;
constexpr size_t kReadChunk = 8u << 20;

// The detector's stage headings, in order; each stage runs until the next heading (the last until the end).
const char* const kStages[] = {"Stage 1:", "Stage 1b:", "Stage 2:", "Stage 3:", "Stage 4:", "Stage 4b:", "Stage 5:"};
constexpr size_t kStageCount = sizeof kStages / sizeof kStages[0];

// Standard output during a detection: the lines are dropped, the stage headings and the path taken remembered.
class StageClock final : public TextWriter {
 public:
  void WriteLine(std::string_view text) override {
    const std::string_view heading = "[DETECT] ";
    if (text.rfind(heading, 0) == 0) {
      const std::string_view rest = text.substr(heading.size());
      for (size_t s = 0; s < kStageCount; ++s) {
        if (rest.rfind(kStages[s], 0) == 0) marks.emplace_back(s, Clock::now());
      }
      if (rest.rfind("Stage 4: Topology", 0) == 0) path = "topology";
      if (rest.rfind("Stage 4: Refining", 0) == 0) path = "refine";
      if (rest.rfind("FAILED", 0) == 0) path = "failed";
    }
    if (text.find("Adaptive detection:") != std::string_view::npos) path = "adaptive";
  }
  void Write(std::string_view) override {}
  void Flush() override {}

  std::vector<std::pair<size_t, Clock::time_point>> marks;
  std::string path = "?";
};

struct RollResult {
  std::string name, film, camera, difficulty;
  Score frames, subs;
  bool detected = false;
  std::string error;
  int pitch = 0, truthPitch = 0, maskWidth = 0, truthMask = 0;
  bool cameraOk = false;
  std::string cameraFound;
  int leaderError = 0, trailerError = 0;
  bool leaderClear = false;
  std::string path;
  double stageSeconds[kStageCount] = {};
  double seconds = 0, readSeconds = 0, peakMb = 0;
  int columns = 0;
  int outside = 0;  // frames and sub-frames reaching outside [0, columns)
  int slivers = 0;
  // What the save pipeline makes of the result: frames, or its fixed tiles when there are none or no pitch.
  bool savesFrames = false;
  int savedMedian = 0;  // median width of the saved sub-frames (or frames)
  double firstCut = -1, lastCut = -1;  // per cent of the first and last picture left out; -1 when not saved
};

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string Arg(const std::vector<std::string>& args, const std::string& name, const std::string& fallback) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return fallback;
}

bool Flag(const std::vector<std::string>& args, const std::string& name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::string CaseValue(const nlohmann::json& c, const std::string& option) {
  const auto& args = c.at("args");
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i].get<std::string>() == option) return args[i + 1].get<std::string>();
  }
  return "";
}

// Peak resident memory since the last reset, in MB; resetting needs Linux 4.0 (clear_refs value 5).
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ReadSeconds(const std::string& path) {
  std::vector<char> buffer(kReadChunk);
  const auto readAll = [&] {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  };
  readAll();  // warms the page cache
  const Clock::time_point start = Clock::now();
  readAll();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<FrameDetect::IStripSource> OpenStrip(const std::string& path) {
  auto landscape = std::make_unique<FrameDetect::TiffStripSource>(path);
  if (landscape->ImageWidth >= landscape->ImageLength) return landscape;
  return std::make_unique<FrameDetect::ScanOrderStripSource>(path);
}

// A doubled roll's truth is in the file's columns, twice the roll's own; its figures are taken at the normal
// resolution, so that they stand beside (and are held to the baseline of) the same roll at the normal resolution.
void ToNormalScale(nlohmann::json& truth, int scale) {
  if (scale == 1) return;
  const auto halve = [scale](nlohmann::json& value) { value = value.get<int>() / scale; };
  for (const char* key : {"width", "height", "nominal_pitch", "mask_width", "gap_width", "leader_end", "trailer_start"}) {
    halve(truth.at(key));
  }
  for (auto& frame : truth.at("frames")) {
    for (const char* key : {"left", "right", "exposed_left", "exposed_right", "pitch"}) halve(frame.at(key));
  }
}

void ToNormalScale(Scanmeld::FrameDetection::DetectionResult& result, int scale) {
  if (scale == 1) return;
  const auto halve = [scale](auto& items) {
    for (auto& item : items) {
      item.Left /= scale;
      item.Right /= scale;
    }
  };
  halve(result.Frames);
  if (result.SubFrames) halve(*result.SubFrames);
  result.Pitch /= scale;
  result.MaskWidth /= scale;
  result.LeaderEnd /= scale;
  result.TrailerStart /= scale;
}

std::vector<TruthFrame> TruthFrames(const nlohmann::json& truth) {
  std::vector<TruthFrame> frames;
  const auto& list = truth.at("frames");
  for (size_t i = 0; i < list.size(); ++i) {
    TruthFrame f;
    f.span = {list[i].at("left").get<int>(), list[i].at("right").get<int>()};
    f.kind = list[i].at("class").get<std::string>();
    f.partial = list[i].at("partial").get<bool>();
    const auto gapTo = [&](size_t a, size_t b) {
      return list[b].at("exposed_left").get<int>() - list[a].at("exposed_right").get<int>();
    };
    f.touching = (i > 0 && gapTo(i - 1, i) <= 0) || (i + 1 < list.size() && gapTo(i, i + 1) <= 0);
    frames.push_back(f);
  }
  return frames;
}

int TruthPitch(const nlohmann::json& truth) {
  std::vector<int> spacings;
  const auto& frames = truth.at("frames");
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    spacings.push_back(frames[i + 1].at("exposed_left").get<int>() - frames[i].at("exposed_left").get<int>());
  }
  if (spacings.empty()) return 0;
  std::sort(spacings.begin(), spacings.end());
  return spacings[spacings.size() / 2];
}

template <class T>
std::vector<Span> Spans(const std::vector<T>& items) {
  std::vector<Span> spans;
  for (const T& item : items) spans.push_back({item.Left, item.Right});
  return spans;
}

// Per cent of the first and last picture of the roll (neither blank nor cut by the film's ends) that the saved
// spans leave out.
std::pair<double, double> EndCuts(const std::vector<TruthFrame>& truth, const std::vector<Span>& saved) {
  std::vector<const TruthFrame*> pictures;
  for (const TruthFrame& t : truth) {
    if (!t.partial && t.kind != "blank") pictures.push_back(&t);
  }
  if (pictures.empty()) return {-1, -1};
  return {PictureCutPercent(pictures.front()->span, saved), PictureCutPercent(pictures.back()->span, saved)};
}

// Sub-frames narrower than half the mask width that do not stand for a frame cut by the film's start or end.
int CountSlivers(const std::vector<TruthFrame>& truth, const std::vector<Span>& subs, int maskWidth) {
  int slivers = 0;
  for (const Span& s : subs) {
    if (2 * (s.right - s.left) >= maskWidth) continue;
    bool partial = false;
    for (const TruthFrame& t : truth) {
      partial |= t.partial && std::min(s.right, t.span.right) - std::max(s.left, t.span.left) > 0;
    }
    slivers += !partial;
  }
  return slivers;
}

template <class T>
std::string RangesText(const std::vector<T>& items) {
  std::string text;
  for (const T& item : items) {
    text += std::to_string(item.Left) + " " + std::to_string(item.Right) + "\n";
  }
  return text;
}

// Copies what a developer needs to follow one roll's detection after the roll itself is gone.
void KeepRoll(const std::string& keep, const std::string& name, const std::string& dir,
              const Scanmeld::FrameDetection::DetectionResult& result) {
  const std::filesystem::path to = PathFromUtf8(keep) / name;
  std::filesystem::create_directories(to);
  for (const char* file : {"truth.json", Scanmeld::FrameDetection::kLogFileName}) {
    std::error_code ignored;
    std::filesystem::copy_file(PathFromUtf8(dir) / file, to / file,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  std::ofstream(to / "frames.txt", std::ios::binary) << RangesText(result.Frames);
  std::ofstream(to / "subframes.txt", std::ios::binary)
      << (result.SubFrames ? RangesText(*result.SubFrames) : std::string());
}

RollResult RunRoll(const nlohmann::json& c, const std::string& tool, const std::string& corpus,
                   const Bench::Folder& folder, const std::string& keep, const std::string& rolls, bool doubled) {
  RollResult r;
  r.name = c.at("name").get<std::string>();
  r.film = CaseValue(c, "--film");
  if (r.film.empty()) r.film = "negative";
  r.camera = CaseValue(c, "--camera");
  if (r.camera.empty()) r.camera = CaseValue(c, "--pitch").empty() ? "standard" : "pitch " + CaseValue(c, "--pitch");
  r.difficulty = CaseValue(c, "--difficulty");
  if (r.difficulty.empty()) r.difficulty = "typical";
  const std::string rollName = r.name + (doubled ? "-doubled" : "");
  const std::string dir = rolls.empty() ? folder.File(rollName) : PathToUtf8(PathFromUtf8(rolls) / rollName);
  const std::string command = tool + " --corpus " + corpus + " --case " + r.name + (doubled ? " --doubled" : "") +
                              " --out " + dir + " > " + dir + ".log 2>&1";
  const bool made = !rolls.empty() && std::filesystem::exists(PathFromUtf8(dir + "/truth.json")) &&
                    std::filesystem::exists(PathFromUtf8(dir + "/roll-scan-rgb.tif"));
  if (!made && std::system(command.c_str()) != 0) {
    r.error = "synth-roll failed: " + command;
    return r;
  }
  std::ifstream truthFile(PathFromUtf8(dir + "/truth.json"));
  nlohmann::json truth = nlohmann::json::parse(truthFile);
  const int scale = truth.value("scale", 1);
  const std::string tiff = dir + "/roll-scan-rgb.tif";
  r.readSeconds = ReadSeconds(tiff);

  auto clock = std::make_shared<StageClock>();
  Scanmeld::FrameDetection::DetectionResult result;
  const std::shared_ptr<TextWriter> previous = Console::SetOut(clock);
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  try {
    const std::unique_ptr<FrameDetect::IStripSource> source = OpenStrip(tiff);
    r.columns = source->Width();
    result = Scanmeld::FrameDetection::DetectFrames(*source, truth.at("film_color").get<int>(), dir, dir);
    r.detected = true;
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  const Clock::time_point end = Clock::now();
  Console::SetOut(previous);
  r.peakMb = PeakMemoryMb();
  r.seconds = std::chrono::duration<double>(end - start).count();
  for (size_t m = 0; m < clock->marks.size(); ++m) {
    const Clock::time_point until = m + 1 < clock->marks.size() ? clock->marks[m + 1].second : end;
    r.stageSeconds[clock->marks[m].first] += std::chrono::duration<double>(until - clock->marks[m].second).count();
  }
  r.path = clock->path;
  if (!keep.empty() && r.detected) KeepRoll(keep, rollName, dir, result);
  if (rolls.empty()) {
    std::filesystem::remove_all(PathFromUtf8(dir));
    std::filesystem::remove(PathFromUtf8(dir + ".log"));
  } else {
    std::filesystem::remove(PathFromUtf8(dir) / Scanmeld::FrameDetection::kLogFileName);
  }
  if (!r.detected) return r;

  ToNormalScale(truth, scale);
  ToNormalScale(result, scale);
  r.columns /= scale;
  const std::vector<TruthFrame> truthFrames = TruthFrames(truth);
  r.frames = ScoreDetections(truthFrames, Spans(result.Frames));
  const std::vector<Span> subs = result.SubFrames ? Spans(*result.SubFrames) : std::vector<Span>();
  r.subs = ScoreDetections(truthFrames, subs);
  for (const std::vector<Span>& list : {Spans(result.Frames), subs}) {
    for (const Span& s : list) r.outside += s.left < 0 || s.right > r.columns;
  }
  r.slivers = CountSlivers(truthFrames, subs, truth.at("mask_width").get<int>());
  r.savesFrames = result.Pitch > 0 && !result.Frames.empty();
  if (r.savesFrames) {
    const std::vector<Span> saved = result.SubFrames ? subs : Spans(result.Frames);
    r.savedMedian = MedianWidth(saved);
    std::tie(r.firstCut, r.lastCut) = EndCuts(truthFrames, saved);
  }
  r.pitch = result.Pitch;
  r.truthPitch = TruthPitch(truth);
  r.maskWidth = result.MaskWidth;
  r.truthMask = truth.at("mask_width").get<int>();
  r.cameraFound = FrameDetect::CameraTypeName(result.CameraType);
  r.cameraOk = r.cameraFound == truth.at("camera_type").get<std::string>();
  r.leaderClear = truth.value("leader", std::string()) == "clear";
  r.leaderError = result.LeaderEnd - truth.at("leader_end").get<int>();
  r.trailerError = result.TrailerStart - truth.at("trailer_start").get<int>();
  return r;
}

double FoundPercent(const Score& s) { return s.whole > 0 ? 100.0 * s.found / s.whole : 100.0; }

std::vector<int> Pooled(const Score& s) {
  std::vector<int> all = s.leftErrors;
  all.insert(all.end(), s.rightErrors.begin(), s.rightErrors.end());
  return all;
}

std::string StatsText(const std::vector<int>& errors) {
  const ErrorStats e = Summarise(errors);
  if (e.count == 0) return "-";
  return FixedText(e.mean, 1) + "/" + std::to_string(e.median) + "/" + std::to_string(e.p95) + "/" +
         std::to_string(e.max);
}

double WidthErrorPercent(const RollResult& r) {
  return r.savesFrames && r.truthMask > 0 ? 100.0 * (r.savedMedian - r.truthMask) / r.truthMask : 0.0;
}

void PrintRoll(const RollResult& r) {
  if (!r.error.empty()) {
    std::printf("%-34s ERROR %s\n", r.name.c_str(), r.error.c_str());
    return;
  }
  const Score& s = r.subs;
  std::printf("%-34s subs found %d/%d missed %d spur %d merged %d split %d | frames found %d/%d spur %d | path %s"
              " | outside %d slivers %d\n",
              r.name.c_str(), s.found, s.whole, s.missed, s.spurious, s.merged, s.split, r.frames.found,
              r.frames.whole, r.frames.spurious, r.path.c_str(), r.outside, r.slivers);
  std::printf("%-34s   edge mean/median/P95/max  sub L %s R %s | frame L %s R %s\n", "",
              StatsText(s.leftErrors).c_str(), StatsText(s.rightErrors).c_str(),
              StatsText(r.frames.leftErrors).c_str(), StatsText(r.frames.rightErrors).c_str());
  std::string stages;
  for (size_t k = 0; k < kStageCount; ++k) stages += std::string(k ? " " : "") + FixedText(r.stageSeconds[k], 2);
  std::printf("%-34s   pitch %d vs %d | mask %d vs %d | camera %s%s | leader %+d%s trailer %+d | stages [%s] s\n", "",
              r.pitch, r.truthPitch, r.maskWidth, r.truthMask, r.cameraFound.c_str(), r.cameraOk ? "" : " (wrong)",
              r.leaderError, r.leaderClear ? "" : " (not clear)", r.trailerError, stages.c_str());
  std::printf("%-34s   saves %s | median saved width %d vs mask %d (%+.1f%%) | first picture cut %.1f%% last %.1f%%\n",
              "", r.savesFrames ? "frames" : "tiles", r.savedMedian, r.truthMask, WidthErrorPercent(r), r.firstCut,
              r.lastCut);
  std::printf("%-34s   %.2f s, %.0f columns/s, %.2fx a warm read (%.2f s), peak %.0f MB\n", "", r.seconds,
              r.columns / std::max(r.seconds, 1e-9), r.seconds / std::max(r.readSeconds, 1e-9), r.readSeconds,
              r.peakMb);
  std::printf("%-34s   baseline figures: found %.1f%%, P95 edge error sub %d frame %d\n", "", FoundPercent(s),
              Summarise(Pooled(s)).p95, Summarise(Pooled(r.frames)).p95);
}

void PrintAggregate(const std::string& label, const std::vector<const RollResult*>& rolls) {
  if (rolls.empty()) return;
  Score subs, frames;
  int cameraOk = 0, spurious = 0, outside = 0, slivers = 0;
  std::vector<int> pitchErrors, maskErrors;
  double worstTime = 0, worstMemory = 0;
  for (const RollResult* r : rolls) {
    for (Score* total : {&subs, &frames}) {
      const Score& part = total == &subs ? r->subs : r->frames;
      total->whole += part.whole;
      total->found += part.found;
      total->missed += part.missed;
      total->spurious += part.spurious;
      total->merged += part.merged;
      total->split += part.split;
      total->leftErrors.insert(total->leftErrors.end(), part.leftErrors.begin(), part.leftErrors.end());
      total->rightErrors.insert(total->rightErrors.end(), part.rightErrors.begin(), part.rightErrors.end());
    }
    spurious += r->subs.spurious;
    outside += r->outside;
    slivers += r->slivers;
    cameraOk += r->cameraOk;
    if (r->camera != "mixed") pitchErrors.push_back(r->pitch - r->truthPitch);
    if (r->maskWidth > 0) maskErrors.push_back(r->maskWidth - r->truthMask);
    worstTime = std::max(worstTime, r->seconds / std::max(r->readSeconds, 1e-9));
    worstMemory = std::max(worstMemory, r->peakMb);
  }
  // Blank frames have nothing to find them by; the found share of the others is the one to hold the detector to.
  const ClassCount blank = subs.classes.count("blank") ? subs.classes.at("blank") : ClassCount{};
  const int pictures = subs.whole - blank.total, picturesFound = subs.found - blank.found;
  std::printf("%-22s rolls %2zu | non-blank found %5.1f%% (%d/%d) | subs found %5.1f%% (%d/%d) missed %d spur %d "
              "merged %d split %d | edge P95 sub %d "
              "frame %d | frames found %5.1f%% | pitch err %s | mask err %s | camera %d/%zu | time %.2fx | peak %.0f "
              "MB | outside %d slivers %d\n",
              label.c_str(), rolls.size(), pictures > 0 ? 100.0 * picturesFound / pictures : 100.0, picturesFound,
              pictures, FoundPercent(subs), subs.found, subs.whole, subs.missed, spurious,
              subs.merged, subs.split, Summarise(Pooled(subs)).p95, Summarise(Pooled(frames)).p95,
              FoundPercent(frames), StatsText(pitchErrors).c_str(), StatsText(maskErrors).c_str(), cameraOk,
              rolls.size(), worstTime, worstMemory, outside, slivers);
  std::printf("%-22s   edge mean/median/P95/max  sub L %s R %s | frame L %s R %s\n", "",
              StatsText(subs.leftErrors).c_str(), StatsText(subs.rightErrors).c_str(),
              StatsText(frames.leftErrors).c_str(), StatsText(frames.rightErrors).c_str());
}

void PrintClasses(const std::vector<RollResult>& rolls) {
  std::map<std::string, ClassCount> subs, frames;
  for (const RollResult& r : rolls) {
    for (const auto& [kind, count] : r.subs.classes) {
      subs[kind].total += count.total;
      subs[kind].found += count.found;
    }
    for (const auto& [kind, count] : r.frames.classes) {
      frames[kind].total += count.total;
      frames[kind].found += count.found;
    }
  }
  for (const auto& [kind, count] : subs) {
    std::printf("class %-16s subs found %5.1f%% (%d/%d) | frames found %5.1f%%\n", kind.c_str(),
                count.total ? 100.0 * count.found / count.total : 100.0, count.found, count.total,
                frames[kind].total ? 100.0 * frames[kind].found / frames[kind].total : 100.0);
  }
}

struct BaselineEntry {
  double found = 0;
  int p95Sub = 0;
  int p95Frame = 0;
};

std::map<std::string, BaselineEntry> ReadBaseline(const std::string& path) {
  std::map<std::string, BaselineEntry> entries;
  std::ifstream in(PathFromUtf8(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    BaselineEntry e;
    if (fields >> name >> e.found >> e.p95Sub >> e.p95Frame) entries[name] = e;
  }
  return entries;
}

BaselineEntry EntryOf(const RollResult& r) {
  return {FoundPercent(r.subs), Summarise(Pooled(r.subs)).p95, Summarise(Pooled(r.frames)).p95};
}

void WriteBaseline(const std::string& path, std::map<std::string, BaselineEntry> entries,
                   const std::vector<RollResult>& rolls) {
  for (const RollResult& r : rolls) {
    if (r.error.empty()) entries[r.name] = EntryOf(r);
  }
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << "# detect-accuracy baseline: case, sub-frames found (per cent), P95 edge error of sub-frames and of frames "
         "(columns).\n# Rewritten by detect-accuracy --write-baseline for the cases it ran.\n";
  for (const auto& [name, e] : entries) {
    out << name << " " << FixedText(e.found, 1) << " " << e.p95Sub << " " << e.p95Frame << "\n";
  }
}

// Number of regressions against the baseline, each printed.
int CompareBaseline(const std::map<std::string, BaselineEntry>& baseline, const std::vector<RollResult>& rolls,
                    double foundTolerance) {
  int regressions = 0;
  for (const RollResult& r : rolls) {
    const auto it = baseline.find(r.name);
    if (it == baseline.end()) {
      std::printf("baseline: %s has no stored figures\n", r.name.c_str());
      continue;
    }
    const BaselineEntry now = r.error.empty() ? EntryOf(r) : BaselineEntry{0, 1 << 20, 1 << 20};
    const BaselineEntry& was = it->second;
    const bool foundDrop = now.found < was.found - foundTolerance;
    const bool edgeWorse = now.p95Sub > was.p95Sub + kP95Slack || now.p95Frame > was.p95Frame + kP95Slack;
    if (foundDrop || edgeWorse) {
      ++regressions;
      std::printf("REGRESSION %s: found %.1f%% (was %.1f%%), P95 sub %d (was %d), P95 frame %d (was %d)\n",
                  r.name.c_str(), now.found, was.found, now.p95Sub, was.p95Sub, now.p95Frame, was.p95Frame);
    }
  }
  return regressions;
}

// The saved pictures: rolls of one camera whose median saved width is off the mask by more than 2 % or whose first
// or last picture loses more than 1 % (a mixed roll is cut at one camera's width, so its pictures are measured,
// not held to these), and rolls that save only tiles.
void PrintSavedTargets(const std::vector<RollResult>& rolls) {
  std::string wide, cut, tiles;
  for (const RollResult& r : rolls) {
    if (!r.error.empty()) continue;
    if (!r.savesFrames) tiles += " " + r.name;
    if (r.savesFrames && r.camera != "mixed" && std::fabs(WidthErrorPercent(r)) > 2.0) wide += " " + r.name;
    if (r.camera != "mixed" && std::max(r.firstCut, r.lastCut) > 1.0) cut += " " + r.name;
  }
  const auto line = [](const char* what, const std::string& names) {
    std::printf("target %s: %s\n", what, names.empty() ? "none" : names.c_str() + 1);
  };
  line("median saved width off the mask by more than 2% (one camera)", wide);
  line("first or last picture cut by more than 1% (one camera)", cut);
  line("tiles instead of frames", tiles);
}

void PrintTargets(const std::vector<RollResult>& rolls) {
  std::map<std::string, std::vector<const RollResult*>> clean;
  // Clean: easy rolls of one camera. A mixed roll has two pitches, which the single pitch model cannot follow; it
  // is measured, not held to these targets.
  for (const RollResult& r : rolls) {
    if (r.difficulty == "easy" && r.camera != "mixed" && r.error.empty()) clean[r.film].push_back(&r);
  }
  for (const auto& [film, list] : clean) {
    Score s;
    double worstTime = 0, worstMemory = 0;
    for (const RollResult* r : list) {
      s.whole += r->subs.whole;
      s.found += r->subs.found;
      s.spurious += r->subs.spurious;
      const std::vector<int> errors = Pooled(r->subs);
      s.leftErrors.insert(s.leftErrors.end(), errors.begin(), errors.end());
      worstTime = std::max(worstTime, r->seconds / std::max(r->readSeconds, 1e-9));
      worstMemory = std::max(worstMemory, r->peakMb);
    }
    const int p95 = Summarise(s.leftErrors).p95;
    const bool met = s.found == s.whole && s.spurious == 0 && p95 <= kEdgeTarget && worstTime <= kTimeTarget &&
                     worstMemory <= kMemoryTargetMb;
    std::printf("target clean %-9s found %5.1f%% spur %d P95 %d (<= %d) time %.2fx (<= %.0fx) peak %.0f MB "
                "(<= %.0f): %s\n",
                film.c_str(), FoundPercent(s), s.spurious, p95, kEdgeTarget, worstTime, kTimeTarget, worstMemory,
                kMemoryTargetMb, met ? "met" : "MISSED");
  }
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (Flag(args, "--help") || Flag(args, "-h")) {
    std::puts(
        "usage: detect-accuracy [--smoke | --set bench|ci | --cases a,b,...] [--baseline FILE] [--write-baseline]\n"
        "                       [--corpus FILE] [--synth-roll PATH] [--keep DIR] [--rolls DIR] [--doubled]");
    return 0;
  }
  const std::string corpusPath = Arg(args, "--corpus", Setting("SYNTH_CORPUS_PATH", NORVALE_CORPUS_PATH));
  const std::string tool = Arg(args, "--synth-roll", Setting("SYNTH_ROLL", NORVALE_SYNTH_ROLL));
  const std::string baselinePath = Arg(args, "--baseline", NORVALE_ACCURACY_BASELINE);
  std::ifstream corpusFile(PathFromUtf8(corpusPath));
  const nlohmann::json corpus = nlohmann::json::parse(corpusFile);

  std::vector<std::string> names;
  if (Flag(args, "--smoke")) {
    names.assign(std::begin(kSmokeCases), std::end(kSmokeCases));
  } else if (!Arg(args, "--cases", "").empty()) {
    names = SplitList(Arg(args, "--cases", ""));
  } else {
    const std::string set = Arg(args, "--set", "bench");
    for (const auto& c : corpus.at("cases")) {
      if (c.at("set").get<std::string>() == set) names.push_back(c.at("name").get<std::string>());
    }
  }
  std::vector<nlohmann::json> cases;
  for (const std::string& name : names) {
    const auto& all = corpus.at("cases");
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.at("name") == name; });
    if (it == all.end()) {
      std::fprintf(stderr, "detect-accuracy: no corpus case %s\n", name.c_str());
      return 2;
    }
    cases.push_back(*it);
  }

  const bool doubled = Flag(args, "--doubled");
  if (doubled && Flag(args, "--write-baseline")) {
    std::fprintf(stderr, "detect-accuracy: the baseline holds the normal rolls' figures; --doubled is held to them\n");
    return 2;
  }
  Bench::Folder folder("detect-accuracy");
  std::vector<RollResult> rolls;
  for (const nlohmann::json& c : cases) {
    rolls.push_back(
        RunRoll(c, tool, corpusPath, folder, Arg(args, "--keep", ""), Arg(args, "--rolls", ""), doubled));
    PrintRoll(rolls.back());
    std::fflush(stdout);
  }

  std::printf("\n== aggregate (sub-frames as saved; edge errors in columns, detected minus true%s)\n",
              doubled ? "; doubled rolls, every figure at the normal resolution" : "");
  std::vector<const RollResult*> all;
  std::map<std::string, std::vector<const RollResult*>> byFilm, byDifficulty, byCamera;
  for (const RollResult& r : rolls) {
    if (!r.error.empty()) continue;
    all.push_back(&r);
    byFilm[r.film].push_back(&r);
    byDifficulty[r.difficulty].push_back(&r);
    byCamera[r.camera].push_back(&r);
  }
  PrintAggregate("ALL", all);
  std::vector<const RollResult*> single;
  for (const RollResult* r : all) {
    if (r->camera != "mixed") single.push_back(r);
  }
  if (single.size() != all.size()) PrintAggregate("one camera", single);
  for (const auto& [key, list] : byFilm) PrintAggregate("film " + key, list);
  for (const auto& [key, list] : byDifficulty) PrintAggregate("difficulty " + key, list);
  for (const auto& [key, list] : byCamera) PrintAggregate("camera " + key, list);
  PrintClasses(rolls);
  PrintTargets(rolls);
  PrintSavedTargets(rolls);

  const std::map<std::string, BaselineEntry> baseline = ReadBaseline(baselinePath);
  if (Flag(args, "--write-baseline")) {
    WriteBaseline(baselinePath, baseline, rolls);
    std::printf("baseline written: %s\n", baselinePath.c_str());
    return 0;
  }
  int errors = 0;
  for (const RollResult& r : rolls) errors += !r.error.empty();
  const int regressions = CompareBaseline(baseline, rolls, doubled ? kDoubledFoundTolerance : kFoundTolerance);
  std::printf("%d rolls, %d errors, %d regressions against %s\n", static_cast<int>(rolls.size()), errors, regressions,
              baselinePath.c_str());
  return errors == 0 && regressions == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "detect-accuracy: %s\n", e.what());
    return 2;
  }
}
