/*
 * Implements the save-test helpers declared in the header. SaveEnvironment's methods wrap pipeline
 * calls: they prepare a roll folder, build a run record pointing at it, and search the lines its
 * ConsoleCapture has collected. WriteStripTiff fills a planar frame from PatternSample, and files
 * written that way can be checked pixel by pixel against the same function. Detection and
 * ScriptedClassifier build scripted inputs for frame detection and orientation. GoldenFile and
 * FilesBelow both read whole files through FileText.
 */
#include "tests/output/save_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/path_text.h"
#include "output/frame_output.h"
#include "output/planar_frame.h"
#include "output/tiff_saver.h"
#include "tests/support/file_bytes.h"

namespace SaveTest {

// The preparation runs while a local ConsoleCapture is alive. That capture ends at the closing
// brace, before the path is returned.
std::string SaveEnvironment::RollDir(const std::string& timestamp) const {
  std::string rollDir;
  {
    ConsoleCapture quiet;
    rollDir = SavePipeline::PrepareOutputDirs(settings.outputDirectory, timestamp);
  }
  return rollDir;
}

// Only the timestamp and roll folder differ from what CaptureRunSettings returns, so the record
// follows the current settings and switches.
SavePipeline::RunRecord SaveEnvironment::Run(const std::string& rollDir, const std::string& timestamp) {
  SavePipeline::RunRecord run = SavePipeline::CaptureRunSettings();
  run.rollTimestamp = timestamp;
  run.rollDir = rollDir;
  return run;
}

std::vector<std::string> SaveEnvironment::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> picked;
  for (const std::string& line : console.Lines()) {
    // rfind from position 0 can only match at the start, so this is a starts-with test. An empty
    // prefix picks every line.
    if (line.rfind(prefix, 0) == 0) picked.push_back(line);
  }
  return picked;
}

bool SaveEnvironment::Logged(const std::string& line) const {
  for (const std::string& logged : console.Lines()) {
    // Lines must match whole and exactly, with no trimming or partial match.
    if (logged == line) return true;
  }
  return false;
}

uint16_t PatternSample(int x, int y, int c) {
  // For non-negative coordinates the result lies in 4000..43999. For example, x=1, y=2, c=1 gives
  // 7+26+4099 = 4132, plus 4000 = 8132.
  return static_cast<uint16_t>(4000 + (x * 7 + y * 13 + c * 4099) % 40000);
}

void WriteStripTiff(const std::string& path, int width, int height, bool scanOrder, const std::string& description) {
  // In scan order the file's rows are strip columns: the image is height wide and width long.
  const int fileWidth = scanOrder ? height : width;
  const int fileHeight = scanOrder ? width : height;
  PlanarFrame planes = PlanarFrame::Allocate(fileWidth, fileHeight);
  for (int fy = 0; fy < fileHeight; ++fy) {
    for (int fx = 0; fx < fileWidth; ++fx) {
      // In scan order the coordinates are swapped, so the file pixel at (fx, fy) holds pattern
      // pixel (fy, fx). For width 4 and height 2 the file is 2 wide and 4 tall, and file row 3,
      // column 1 holds pattern (3, 1).
      const int x = scanOrder ? fy : fx;
      const int y = scanOrder ? fx : fy;
      for (int c = 0; c < 3; ++c) {
        // Channel c's plane starts at c * PlaneSize(). The int64_t keeps the row offset from
        // overflowing int on large strips.
        planes.data()[c * planes.PlaneSize() + int64_t{fy} * fileWidth + fx] = PatternSample(x, y, c);
      }
    }
  }
  std::optional<ImageMetadata> metadata;
  // With an empty description no metadata is passed at all.
  if (!description.empty()) metadata = ImageMetadata{description, "Kodak", "Pakon F135+", "NORVALE-DEVEREZ", ""};
  TiffSaver::SaveTiff(path, planes.data(), fileWidth, fileHeight, false, 3, false, false, 0, metadata);
}

// Frames are numbered from 0 in input order. LeaderEnd is the first frame's left edge and
// TrailerStart the last frame's right edge. For {{100,300},{320,520}} that gives 100 and 520, and
// an empty list gives 0 for both.
Scanmeld::FrameDetection::DetectionResult Detection(const std::vector<std::pair<int, int>>& frames, int pitch) {
  Scanmeld::FrameDetection::DetectionResult result;
  int index = 0;
  for (const auto& [left, right] : frames) {
    result.Frames.push_back(FrameDetect::Frame{index++, left, right, 0.5, 1.0});
  }
  result.LeaderEnd = frames.empty() ? 0 : frames.front().first;
  result.TrailerStart = frames.empty() ? 0 : frames.back().second;
  result.Pitch = pitch;
  result.CameraType = FrameDetect::CameraType::Standard;
  return result;
}

OrientDetect::Classifier ScriptedClassifier::Function() const {
  // The lambda holds its own copy of the script but shares the counter. fetch_add returns the old
  // count, so with script {1,3} the calls give 1, 3, 1, and so on. An empty script answers 0 but
  // still counts.
  return [script = script, calls = calls](const uint8_t*, int32_t, int32_t) {
    const int k = calls->fetch_add(1);
    return script.empty() ? 0 : script[static_cast<size_t>(k) % script.size()];
  };
}

std::string GoldenFile(const std::string& name) {
  const char* folder = std::getenv("SAVE_GOLDEN_DIR");
  // An unset variable fails loudly instead of reading a path relative to the working directory.
  if (folder == nullptr) throw std::runtime_error("SAVE_GOLDEN_DIR is not set");
  return FileText(std::string(folder) + "/" + name);
}

std::string FileText(const std::string& path) { return ReadFileBytes(PathFromUtf8(path)); }

bool FileExists(const std::string& path) {
  std::error_code error;
  // The error_code overload reports failures as false instead of throwing.
  return std::filesystem::exists(PathFromUtf8(path), error);
}

std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  // This iterator overload throws filesystem_error if the folder cannot be opened. The std::map
  // keeps the results sorted by relative path.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PathFromUtf8(folder))) {
    if (entry.is_regular_file()) {
      const std::string name = PathToUtf8(std::filesystem::relative(entry.path(), PathFromUtf8(folder)));
      files[name] = FileText(PathToUtf8(entry.path()));
    }
  }
  return files;
}

}  // namespace SaveTest
