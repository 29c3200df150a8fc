#include "output/reverse_numbering.h"

#include <filesystem>
#include <stdexcept>

#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/path_text.h"
#include "output/jpeg_writer.h"
#include "output/roll_paths.h"
#include "output/save_pipeline.h"
#include "output/scan_record.h"

namespace SavePipeline {

namespace {

using RollPaths::FrameFile;

constexpr const char* kTemporarySuffix = ".reorder";

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(PathFromUtf8(path), error);
}

// The moves of one kind of frame file, undone in reverse when one of them fails.
class KindMoves {
 public:
  void Move(const std::string& from, const std::string& to) {
    MoveFileNoReplace(from, to);
    done_.push_back({from, to});
  }

  // Best effort: each move back is tried once; one that fails is logged and the rest go on.
  void Undo() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      try {
        MoveFileNoReplace(it->second, it->first);
      } catch (const std::exception& e) {
        Log(std::string("[SAVE] Could not undo a renumbering move: ") + e.what());
      }
    }
    done_.clear();
  }

 private:
  std::vector<std::pair<std::string, std::string>> done_;
};

}  // namespace

void ReverseNumbering(const RunRecord& run, const std::vector<std::string>& oldNumbers, const std::string& date) {
  const std::string& rollDir = run.rollDir;
  const int32_t n = static_cast<int32_t>(oldNumbers.size());
  std::vector<std::string> newNumbers;
  for (int32_t i = 0; i < n; ++i) newNumbers.push_back(RollPaths::FileNumber(n - i));

  // A temporary name left by an interrupted run would stop a move half way through: refuse before moving anything.
  for (FrameFile kind : RollPaths::kFrameFiles) {
    for (int32_t i = 0; i < n; ++i) {
      const std::string parked = RollPaths::FramePath(rollDir, kind, oldNumbers[static_cast<size_t>(i)]) +
                                 kTemporarySuffix;
      if (Exists(parked)) throw std::runtime_error("Cannot renumber frames: leftover temporary file " + parked);
    }
  }

  for (FrameFile kind : RollPaths::kFrameFiles) {
    KindMoves moves;
    try {
      for (int32_t i = 0; i < n; ++i) {
        const std::string from = RollPaths::FramePath(rollDir, kind, oldNumbers[static_cast<size_t>(i)]);
        if (Exists(from)) moves.Move(from, from + kTemporarySuffix);
      }
      for (int32_t i = 0; i < n; ++i) {
        const std::string parked =
            RollPaths::FramePath(rollDir, kind, oldNumbers[static_cast<size_t>(i)]) + kTemporarySuffix;
        if (Exists(parked)) {
          moves.Move(parked, RollPaths::FramePath(rollDir, kind, newNumbers[static_cast<size_t>(i)]));
        }
      }
    } catch (const std::exception&) {
      // No frame may stay hidden under a temporary name: this kind goes back to its old numbers.
      moves.Undo();
      throw;
    }
  }
  Log("[SAVE] Reordered " + std::to_string(n) + " frames (reversed numbering)");

  const int64_t start = CutListWriter::NowMs();
  // The renewed records say tail first and nothing of the emulsion or of the pixels (orient, hash).
  const RollRecordFields rollFields{run.rollTimestamp, run.film, run.IsoNumber(), run.notes, date, true, false};
  for (int32_t i = 0; i < n; ++i) {
    const std::string number = RollPaths::FileNumber(i + 1);
    const ScanRecord record = FrameRecord(rollFields, i + 1, n);
    const std::string jpeg = RollPaths::FramePath(rollDir, FrameFile::PositiveJpeg, number);
    if (Exists(jpeg)) {
      try {
        JpegWriter::InjectExif(jpeg, record.ToImageMetadata());
      } catch (const std::exception& e) {
        Log("[SAVE] EXIF re-inject failed for " + jpeg + ": " + e.what());
      }
    }
    // Sorting the folder by time then gives the new order.
    for (FrameFile kind : RollPaths::kFrameFiles) {
      const std::string path = RollPaths::FramePath(rollDir, kind, number);
      if (Exists(path)) SetFileWriteTime(path, start + int64_t{i} * 1000);
    }
  }
  Log("[SAVE] Re-injected EXIF and bumped timestamps for reordered files");
}

}  // namespace SavePipeline
