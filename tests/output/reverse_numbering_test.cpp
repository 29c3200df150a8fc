// Renumbering a roll's frame files from the other end, with moves that never overwrite.
#include "output/reverse_numbering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path_text.h"
#include "output/jpeg_writer.h"
#include "output/scan_record.h"
#include "tests/output/file_times.h"
#include "tests/output/save_test_support.h"

namespace {

namespace fs = std::filesystem;
using RollPaths::FrameFile;
using SaveTest::FileExists;
using SaveTest::FileText;

// The description of the first EXIF segment after SOI: the one a reader takes.
std::string FirstExifDescription(const std::string& jpeg) {
  // The first "{\r\n" and the first "\r\n}" after it bound the description the reader takes,
  // because the renewed segment stands before the old one. The "+ 3" keeps the closing "\r\n}":
  // with open 10 and close 50 the substring runs 43 bytes, ending on the brace. The result is
  // empty when either marker is missing.
  const std::string bytes = FileText(jpeg);
  const size_t open = bytes.find("{\r\n");
  const size_t close = bytes.find("\r\n}", open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return bytes.substr(open, close + 3 - open);
}

// -1 stands for times that could not be read, so a missing file still gives a value to compare
// instead of throwing.
int64_t WriteTimeMs(const std::string& path) {
  const std::optional<FileTimes> times = ReadFileTimes(path);
  return times ? times->writtenMs : -1;
}

class ReverseNumbering : public testing::Test {
 protected:
  // Files of all three kinds for the given numbers; each TIFF holds its kind and number as text, each JPEG a
  // picture with the old record in its EXIF.
  void MakeFrames(const std::vector<std::string>& numbers) {
    // Three planes of 8x8 zero samples; only the EXIF record matters to these tests, not the
    // picture.
    const uint16_t planes[3 * 8 * 8] = {};
    for (const std::string& number : numbers) {
      for (FrameFile kind : {FrameFile::Negative, FrameFile::PositiveTiff}) {
        // Each TIFF holds its subfolder name and number, such as "negative01", so after
        // renumbering its text shows which old frame it came from.
        std::ofstream(PathFromUtf8(Path(kind, number)), std::ios::binary) << RollPaths::SubfolderName(kind) << number;
      }
      JpegWriter::WriteJpeg16(Path(FrameFile::PositiveJpeg, number), planes, 8, 8, false, 97, false, 0);
      ScanRecord old;
      // stoi("01") gives 1, so the old record's frame matches its file number.
      old.frame = std::stoi(number);
      // The renewed record compared below leaves orient and hash at their defaults, so these old
      // values must not carry over.
      old.orient = "rotate-180";
      old.hash = "00ff00ff";
      JpegWriter::InjectExif(Path(FrameFile::PositiveJpeg, number), old.ToImageMetadata());
    }
  }
  void Renumber(const std::vector<std::string>& oldNumbers) {
    // The film, ISO and notes set here reappear in the renewed record, where the ISO text "400"
    // becomes the number 400.
    SavePipeline::RunRecord run = env_.Run(rollDir_);
    run.film = "Portra";
    run.iso = "400";
    run.notes = "n";
    SavePipeline::ReverseNumbering(run, oldNumbers, "2026:05:01 21:54:47");
  }
  std::string Path(FrameFile kind, const std::string& number) const {
    return RollPaths::FramePath(rollDir_, kind, number);
  }
  // Counts the ".reorder" staging files anywhere under the roll folder; zero means every staged
  // move was either finished or undone.
  int TemporaryFiles() const {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(PathFromUtf8(rollDir_))) {
      count += entry.path().extension() == ".reorder" ? 1 : 0;
    }
    return count;
  }

  SaveTest::SaveEnvironment env_;
  std::string rollDir_ = env_.RollDir();
};

// Reversal maps old n to 4 - n for three frames: 01 becomes 03, 02 stays 02, and 03 becomes 01.
TEST_F(ReverseNumbering, ThreeFramesSwapTheEndsAndRenewTheJpegRecords) {
  MakeFrames({"01", "02", "03"});
  const std::string oldJpeg01 = FileText(Path(FrameFile::PositiveJpeg, "01"));
  Renumber({"01", "02", "03"});
  EXPECT_EQ(FileText(Path(FrameFile::Negative, "03")), "negative01");
  EXPECT_EQ(FileText(Path(FrameFile::Negative, "02")), "negative02");
  EXPECT_EQ(FileText(Path(FrameFile::PositiveTiff, "01")), "positive_TIFF03");
  EXPECT_EQ(TemporaryFiles(), 0);

  // The old JPEG 01 is now 03; its new segment stands in front of the old one.
  const std::string jpeg03 = FileText(Path(FrameFile::PositiveJpeg, "03"));
  // JPEG 03 ends with all of the old JPEG 01 except its first two bytes, the SOI marker, so the
  // new segment was inserted right after SOI and the old bytes follow it unchanged.
  EXPECT_EQ(jpeg03.substr(jpeg03.size() - (oldJpeg01.size() - 2)), oldJpeg01.substr(2));
  const ScanRecord renewed = ScanRecord::Parse(FirstExifDescription(Path(FrameFile::PositiveJpeg, "03")));
  ScanRecord expected;
  // The roll comes from the run's timestamp, while the date is the string passed to
  // ReverseNumbering.
  expected.roll = "2026-05-01-195447";
  expected.frame = 3;
  expected.frameCount = 3;
  expected.film = "Portra";
  expected.iso = 400;
  expected.notes = "n";
  expected.date = "2026:05:01 21:54:47";
  // The tailFirst flag marks the record as renumbered from the other end; frameCount is the number
  // of old numbers, 3.
  expected.tailFirst = true;
  EXPECT_EQ(renewed, expected);

  // Sorting by time gives the new order: one second apart from the start.
  for (int i = 0; i < 3; ++i) {
    for (FrameFile kind : RollPaths::kFrameFiles) {
      // Number i + 1 of every kind gets the fixed clock plus i seconds: 01 at +0 ms, 02 at +1000
      // ms and 03 at +2000 ms.
      EXPECT_EQ(WriteTimeMs(Path(kind, RollPaths::FileNumber(i + 1))), SaveTest::kFixedClockMs + i * 1000);
    }
  }
  EXPECT_TRUE(env_.Logged("[SAVE] Reordered 3 frames (reversed numbering)"));
  EXPECT_TRUE(env_.Logged("[SAVE] Re-injected EXIF and bumped timestamps for reordered files"));
}

// Old 02 has no files, so its target 02 stays empty while 01 and 03 still swap.
TEST_F(ReverseNumbering, AFrameWithoutFilesLeavesItsNumberEmpty) {
  MakeFrames({"01", "03"});
  Renumber({"01", "02", "03"});
  EXPECT_EQ(FileText(Path(FrameFile::Negative, "03")), "negative01");
  EXPECT_EQ(FileText(Path(FrameFile::Negative, "01")), "negative03");
  for (FrameFile kind : RollPaths::kFrameFiles) EXPECT_FALSE(FileExists(Path(kind, "02")));
}

TEST_F(ReverseNumbering, ALeftoverTemporaryStopsItBeforeAnyMove) {
  MakeFrames({"01", "02", "03"});
  // A stale staging file next to TIFF 01 must make the run throw before anything moves; the loop
  // below finds every file under its old number.
  std::ofstream(PathFromUtf8(Path(FrameFile::PositiveTiff, "01") + ".reorder")) << "stale";
  EXPECT_THROW(Renumber({"01", "02", "03"}), std::runtime_error);
  for (const char* number : {"01", "02", "03"}) {
    EXPECT_EQ(FileText(Path(FrameFile::Negative, number)), std::string("negative") + number);
    EXPECT_EQ(FileText(Path(FrameFile::PositiveTiff, number)), std::string("positive_TIFF") + number);
  }
}

TEST_F(ReverseNumbering, AMoveThatFailsPutsTheKindBackAndReportsIt) {
  // Old numbers that do not cover the target 03, where a file already stands: the first placement fails.
  MakeFrames({"01", "02", "05"});
  // The new numbers run 01 to 03 by count, so 03 is a target that no old file vacates, and this
  // file blocks a placement.
  std::ofstream(PathFromUtf8(Path(FrameFile::Negative, "03"))) << "in the way";
  try {
    Renumber({"01", "02", "05"});
    FAIL() << "renumbering over an existing file must fail";
  } catch (const std::runtime_error& e) {
    // e.what() is streamed so a failure shows the actual message.
    EXPECT_NE(std::string(e.what()).find("Cannot move "), std::string::npos) << e.what();
  }
  // After the failure no staging file remains, each negative is back under its old number, and the
  // blocking file is untouched.
  EXPECT_EQ(TemporaryFiles(), 0);
  for (const char* number : {"01", "02", "05"}) {
    EXPECT_EQ(FileText(Path(FrameFile::Negative, number)), std::string("negative") + number);
  }
  EXPECT_EQ(FileText(Path(FrameFile::Negative, "03")), "in the way");
}

}  // namespace
