// The save pipeline's surroundings for tests: a recorded message queue, settings with a scratch output directory,
// a fixed clock, captured standard output, scripted detection and classification, and small strip fixtures.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cut_list_writer.h"
#include "base/path_text.h"
#include "frame_detection/detection_result.h"
#include "imaging/strip_source.h"
#include "output/frame_detector.h"
#include "output/frame_workers.h"
#include "output/orient_detect.h"
#include "output/roll_paths.h"
#include "output/run_record.h"
#include "output/save_pipeline.h"
#include "tests/frame_detection/function_strip.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace SaveTest {

using TestSupport::ConsoleCapture;

using FrameDetectTest::FunctionStrip;

struct Message {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const Message&) const = default;
};

inline void PrintTo(const Message& m, std::ostream* os) {
  *os << "{0x" << std::hex << m.message << std::dec << ", " << m.wParam << ", " << m.lParam << "}";
}

class RecordingPoster final : public SavePipeline::IMessagePoster {
 public:
  void Post(SavePipeline::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> hold(lock_);
    windows_.push_back(window);
    messages_.push_back({message, wParam, lParam});
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    windows_.clear();
    messages_.clear();
  }
  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  std::vector<Message> Only(uint32_t message) const {
    std::vector<Message> picked;
    for (const Message& m : Messages()) {
      if (m.message == message) picked.push_back(m);
    }
    return picked;
  }

 private:
  mutable std::mutex lock_;
  std::vector<SavePipeline::WindowHandle> windows_;
  std::vector<Message> messages_;
};

class FakeSettings final : public SavePipeline::ISaveSettings {
 public:
  std::string OutputDirectory() override {
    if (outputDirectory.empty()) throw std::runtime_error("no output directory");
    return outputDirectory;
  }
  int32_t CurrentFilmColor() override { return filmColor.load(); }
  std::string LogDirectory() override { return logDirectory; }
  std::string outputDirectory;  // ends with the separator; empty: reading it throws
  std::string logDirectory;     // the frame detector's log folder, apart from the output directory
  std::atomic<int32_t> filmColor{1};
};

// 2026-05-01 19:54:47.123 UTC.
inline constexpr int64_t kFixedClockMs = 1777665287123;

// Everything a run touches outside itself, installed for one test and put back afterwards: the pipeline's
// switches start from their initial values, a notify window is set, the clock stands still.
class SaveEnvironment {
 public:
  SaveEnvironment() {
    settings.outputDirectory = folder.Path() + RollPaths::kSeparator;
    settings.logDirectory = folder.File("logs");
    std::filesystem::create_directories(PathFromUtf8(settings.logDirectory));
    SavePipeline::SetMessagePoster(&poster);
    SavePipeline::SetSettings(&settings);
    SavePipeline::SetNotifyWindow(kWindow);
    SavePipeline::s_autoPortraitRotation = true;
    SavePipeline::s_tailFirst = false;
    SavePipeline::s_emulsionDown = false;
    SavePipeline::s_flipVertical = false;
    SavePipeline::s_cancelRequested = 0;
    SavePipeline::s_exiting = 0;
    // Fakes that answer by the order of their calls see the frames one at a time; the tests of the parallel save
    // set their own count.
    SavePipeline::SetSaveWorkers(1);
    CutListWriter::SetClockForTest([] { return kFixedClockMs; });
  }
  ~SaveEnvironment() {
    CutListWriter::SetClockForTest(nullptr);
    SavePipeline::SetFrameDetectorForTest(nullptr);
    OrientDetect::SetClassifierForTest(nullptr);
    SavePipeline::SetNotifyWindow(nullptr);
    SavePipeline::SetSettings(nullptr);
    SavePipeline::SetMessagePoster(nullptr);
    SavePipeline::s_autoPortraitRotation = true;
    SavePipeline::s_exiting = 0;
    SavePipeline::SetSaveWorkers(0);
  }
  SaveEnvironment(const SaveEnvironment&) = delete;
  SaveEnvironment& operator=(const SaveEnvironment&) = delete;

  std::string Out() const { return settings.outputDirectory; }
  // A roll folder below the output directory with its three frame folders.
  std::string RollDir(const std::string& timestamp = "2026-05-01-195447") const;
  // The record a run starting now would take from the settings and switches, for the roll folder rollDir.
  static SavePipeline::RunRecord Run(const std::string& rollDir, const std::string& timestamp = "2026-05-01-195447");
  // Captured standard output lines that start with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  bool Logged(const std::string& line) const;

  static inline SavePipeline::WindowHandle kWindow = reinterpret_cast<SavePipeline::WindowHandle>(0x1234);
  TestSupport::TempFolder folder;
  RecordingPoster poster;
  FakeSettings settings;
  ConsoleCapture console;
};

// Smooth, different in every channel, column and row, in the scanner's range: a recognisable pixel everywhere.
uint16_t PatternSample(int x, int y, int c);

// Writes a full-roll TIFF along the film (ImageWidth = width) or in scan order (one row per column) with
// PatternSample pixels and an optional description.
void WriteStripTiff(const std::string& path, int width, int height, bool scanOrder, const std::string& description);

// Frames [left, right) with the given confidences, pitch and camera as a detection result.
Scanmeld::FrameDetection::DetectionResult Detection(const std::vector<std::pair<int, int>>& frames, int pitch);

// Classifies frame k of a run as script[k] (cycling), counting the calls.
struct ScriptedClassifier {
  std::vector<int> script;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  OrientDetect::Classifier Function() const;
};

// A committed golden file of tests/output/golden (the folder comes from SAVE_GOLDEN_DIR).
std::string GoldenFile(const std::string& name);

// Every file below the folder with its bytes, by its path relative to the folder.
std::map<std::string, std::string> FilesBelow(const std::string& folder);

// The whole file, or empty when it cannot be read.
std::string FileText(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace SaveTest
