// One frame through SaveFrame, read back with the independent tools: tifffile for the TIFFs, djpeg and exiftool
// for the JPEG, sha256sum for the frame hash.
#include "output/frame_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "imaging/film_conversion.h"
#include "imaging/frame_trim.h"
#include "imaging/white_balance.h"
#include "output/orient_detect.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/output/save_test_support.h"

namespace {

using TestSupport::ConsoleCapture;

using OrientDetect::OrientResult;
using RollPaths::FrameFile;
using SaveTest::PatternSample;

constexpr int kLeft = 17;  // frames start inside the strip, so the column offset matters

// A TIFF read back through the oracle in its interleaved layout. at() finds sample c of pixel (x,
// y) at index (y * width + x) * 3 + c.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> rgb;  // interleaved, rows top to bottom
  uint16_t at(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

// The oracle reports shape as height, then width. The sample bytes are little-endian 16-bit pairs,
// so n bytes become n / 2 samples.
Image ReadTiff(const std::string& path) {
  const nlohmann::json info = TiffTest::Oracle(path);
  Image image;
  image.height = info["shape"][0];
  image.width = info["shape"][1];
  const std::vector<uint8_t> bytes = TiffTest::OracleSamples(path);
  image.rgb.resize(bytes.size() / 2);
  for (size_t i = 0; i < image.rgb.size(); ++i) image.rgb[i] = TiffTest::LE16(bytes, i * 2);
  return image;
}

// Tag 270 is the TIFF ImageDescription, where the frame's scan record is stored as text for
// ScanRecord::Parse.
std::string Description(const std::string& tiffPath) {
  return TiffTest::Oracle(tiffPath)["tags"]["270"].get<std::string>();
}

// The positive as the colour chain makes it from the whole frame, before any crop: the reference the written
// windows are compared with.
PlanarFrame ReferencePositive(int left, int width, int height, int32_t filmColor) {
  ConsoleCapture quiet;
  PlanarFrame frame = PlanarFrame::Allocate(width, height);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Planes are stored one after another, each width * height samples. The chain is fed each
        // scan sample shifted down two bits, so 4000 becomes 1000, while the written negative
        // keeps the unshifted value.
        frame.data()[c * frame.PlaneSize() + y * width + x] = static_cast<uint16_t>(PatternSample(left + x, y, c) >> 2);
      }
    }
  }
  // The comparisons below are exact, so these three steps must match the save's colour steps in
  // kind and order. The frame is left uncropped so each caller can apply its own trim.
  ColorCorrection::ApplyFilmColor(frame.data(), width, height, static_cast<FilmColor>(filmColor));
  ColorCorrection::GrayWorldWhiteBalance(frame.data(), width, height);
  ColorCorrection::StretchTo16Bit(frame.data(), width, height);
  return frame;
}

class SaveFrameTest : public testing::Test {
 protected:
  // The scripted classifier is installed before any test body runs, so every SaveFrame call in the
  // fixture classifies through it.
  SaveFrameTest() { OrientDetect::SetClassifierForTest(classifier_.Function()); }

  SavePipeline::FrameOutcome Save(int width, int height, bool flipV = false, bool flipH = false,
                                  const std::string& number = "01", int columnScale = 1) {
    // The strip is five columns wider than kLeft + width, so the frame window lies wholly inside
    // it with a margin on the right.
    strip_ = std::make_unique<SaveTest::FunctionStrip>(kLeft + width + 5, height, PatternSample);
    ScanRecord record;
    record.roll = "2026-05-01-195447";
    record.frame = 1;
    record.frameCount = 1;
    SavePipeline::FrameBuffers buffers;
    SavePipeline::RunRecord run = env_.Run(rollDir_);
    // columnScale is set on the run record after it is built, so a case can ask for
    // doubled-recording widths in the same environment.
    run.columnScale = columnScale;
    // Each call gets its own FrameBuffers, so no buffer state carries between Save calls within
    // one test.
    return SavePipeline::SaveFrame(run, *strip_, number, kLeft, width, height, record, flipV, flipH, buffers);
  }
  std::string Path(FrameFile kind, const std::string& number = "01") const {
    return RollPaths::FramePath(rollDir_, kind, number);
  }

  SaveTest::SaveEnvironment env_;
  SaveTest::ScriptedClassifier classifier_;
  // This is initialised from env_, which is declared earlier and so is already constructed here.
  // Declaring env_ after this member would read an unbuilt environment.
  std::string rollDir_ = env_.RollDir();
  // It is replaced on each Save and held by the fixture so the strip lives as long as the test.
  std::unique_ptr<SaveTest::FunctionStrip> strip_;
};

// A worker's buffers carry nothing from one frame into the next: frames saved one after another in the same
// buffers (a large one, a smaller one, one between the two, then the largest) give the bytes that fresh buffers
// give. Odd heights copy the scan aside while the negative is written, and quarter turns fill the spare frame.
TEST_F(SaveFrameTest, AWorkersBuffersGiveTheFilesOfFreshOnes) {
  struct Shape {
    int left;
    int width;
    int height;
  };
  // Each strip is exactly left + width columns, so every frame ends at the strip's right edge.
  // Three of the four heights are odd, which exercises the copy made for odd heights.
  const std::vector<Shape> shapes{{3, 61, 41}, {40, 24, 14}, {9, 45, 29}, {0, 83, 47}};
  // One scripted class per frame, in save order. The nonzero classes turn their frames, so the
  // spare frame is used.
  const std::vector<int> turns{1, 0, 3, 1};
  const auto saveAll = [&](const std::string& rollDir, bool shared) {
    // A new classifier per pass, so both passes see the script from its start.
    SaveTest::ScriptedClassifier classifier;
    classifier.script = turns;
    OrientDetect::SetClassifierForTest(classifier.Function());
    SavePipeline::FrameBuffers kept;
    for (size_t i = 0; i < shapes.size(); ++i) {
      const Shape& shape = shapes[i];
      const SaveTest::FunctionStrip strip(shape.left + shape.width, shape.height, PatternSample);
      ScanRecord record;
      record.roll = "2026-05-01-195447";
      record.frame = static_cast<int32_t>(i + 1);
      record.frameCount = static_cast<int32_t>(shapes.size());
      SavePipeline::FrameBuffers fresh;
      // flipV is set on the second and fourth frames and flipH only on the third, so mirroring
      // changes as the same buffers are reused.
      const SavePipeline::FrameOutcome outcome =
          SavePipeline::SaveFrame(env_.Run(rollDir), strip, RollPaths::FileNumber(static_cast<int32_t>(i + 1)),
                                  shape.left, shape.width, shape.height, record, i % 2 == 1, i == 2,
                                  shared ? kept : fresh);
      // An ASSERT here returns only from the lambda. Streaming i names the frame that failed.
      ASSERT_TRUE(outcome.Saved) << i;
    }
  };
  // A second roll folder under a different name, so the two passes write side by side.
  const std::string keptDir = env_.RollDir("2026-05-01-195448");
  saveAll(keptDir, true);
  saveAll(rollDir_, false);
  const std::map<std::string, std::string> keptFiles = SaveTest::FilesBelow(keptDir);
  // Three files per frame (negative, positive TIFF and JPEG), so four frames give 12.
  ASSERT_EQ(keptFiles.size(), 3 * shapes.size());
  // The two maps are equal only when both folders hold the same names with the same contents.
  EXPECT_TRUE(keptFiles == SaveTest::FilesBelow(rollDir_));
}

// One row of the width table: the requested window, whether it is saved, and the size the negative
// is written at.
struct WidthCase {
  std::string name;
  int width;
  int height;
  bool saved;
  int negativeWidth;  // as written; 0 when nothing is written
  int negativeHeight;
  int columnScale = 1;  // 2: a frame of a doubled recording, whose widths and trims are twice the normal ones
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

// Derives from SaveFrameTest, so each case gets the fixture's environment and classifier.
class SaveFrameWidth : public SaveFrameTest, public testing::WithParamInterface<WidthCase> {};

TEST_P(SaveFrameWidth, WritesTheShapedWindow) {
  const WidthCase& c = GetParam();
  // With automatic turning off, the classifier is not asked, so every case expects Orient0.
  SavePipeline::s_autoPortraitRotation = false;
  const SavePipeline::FrameOutcome outcome = Save(c.width, c.height, false, false, "01", c.columnScale);
  EXPECT_EQ(outcome.Saved, c.saved);
  EXPECT_EQ(outcome.Orientation, OrientResult::Orient0);
  if (!c.saved) {
    // A rejected window writes no negative and logs exactly one skip line for frame 01.
    EXPECT_FALSE(SaveTest::FileExists(Path(FrameFile::Negative)));
    EXPECT_EQ(env_.LinesStartingWith("[REPROCESS] Skipping frame 01: ").size(), 1u);
    return;
  }
  for (FrameFile kind : {FrameFile::Negative, FrameFile::PositiveTiff}) {
    const nlohmann::json info = TiffTest::Oracle(Path(kind));
    // The oracle's shape is height, width, channels. The negative and the positive TIFF share the
    // trimmed size.
    EXPECT_EQ(info["shape"], nlohmann::json({c.negativeHeight, c.negativeWidth, 3})) << Path(kind);
  }
}

// Widths inside a band are cut: 3031 becomes 3000 and 1510 becomes 1500. 3064 lies above the band
// and is kept, 3001 x 21 loses one column and one row, a single column leaves nothing, and 10000
// is the widest accepted. At columnScale 2 the limit and bands double: 20000 passes, 20001 fails,
// 6062 becomes 6000 and 3031 becomes 3000, while 3050 falls in no doubled band and is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFrameWidth,
    testing::Values(WidthCase{"Zero", 0, 4, false, 0, 0}, WidthCase{"Above10000", 10001, 4, false, 0, 0},
                    WidthCase{"Exactly10000", 10000, 2, true, 10000, 2},
                    WidthCase{"InTheFullFrameBand", 3031, 4, true, 3000, 4},
                    WidthCase{"AboveTheBand", 3064, 4, true, 3064, 4},
                    WidthCase{"InTheHalfFrameBand", 1510, 4, true, 1500, 4},
                    WidthCase{"OddBothWaysOutsideTheBand", 3001, 21, true, 3000, 20},
                    WidthCase{"NothingLeftAfterTheCrop", 1, 8, false, 0, 0},
                    WidthCase{"DoubledPanoramic", 10200, 4, true, 10200, 4, 2},
                    WidthCase{"DoubledExactly20000", 20000, 2, true, 20000, 2, 2},
                    WidthCase{"DoubledAbove20000", 20001, 2, false, 0, 0, 2},
                    WidthCase{"DoubledInTheFullFrameBand", 6062, 4, true, 6000, 4, 2},
                    WidthCase{"DoubledAboveTheFullFrameBand", 6128, 4, true, 6128, 4, 2},
                    WidthCase{"DoubledInTheHalfFrameBand", 3031, 4, true, 3000, 4, 2},
                    WidthCase{"DoubledNormalFullFrameBandLeftAlone", 3050, 4, true, 3050, 4, 2}),
    [](const testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

TEST_F(SaveFrameTest, OddHeightKeepsEveryPlaneOfBothWindows) {
  constexpr int kWidth = 41;
  constexpr int kHeight = 21;
  SavePipeline::s_autoPortraitRotation = false;
  ASSERT_TRUE(Save(kWidth, kHeight).Saved);

  const Image negative = ReadTiff(Path(FrameFile::Negative));
  // 41 x 21 becomes 40 x 20, since each odd dimension loses one edge line.
  ASSERT_EQ(negative.width, 40);
  ASSERT_EQ(negative.height, 20);
  // The crop dropped one edge column and one edge row; which ones the frame's darker edges decide.
  PlanarFrame scan = PlanarFrame::Allocate(kWidth, kHeight);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        scan.data()[c * scan.PlaneSize() + y * kWidth + x] = PatternSample(kLeft + x, y, c);
      }
    }
  }
  // The same trim applied to the raw scan planes tells which column and row the negative lost.
  const ColorCorrection::OddTrim scanCrop = ColorCorrection::TrimOddDimensions(
      scan.data(), scan.data() + scan.PlaneSize(), scan.data() + 2 * scan.PlaneSize(), kWidth, kHeight);
  // StartOffset indexes within one plane, so it splits into a column and a row. For example, 42
  // with width 41 gives x0 = 1 and y0 = 1.
  const int x0 = scanCrop.StartOffset % kWidth;
  const int y0 = scanCrop.StartOffset / kWidth;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 40; ++x) {
        // The negative holds the raw scan samples, unshifted and uncorrected.
        ASSERT_EQ(negative.at(x, y, c), PatternSample(kLeft + x0 + x, y0 + y, c)) << "negative x " << x << " y " << y
                                                                                 << " channel " << c;
      }
    }
  }

  const PlanarFrame reference = ReferencePositive(kLeft, kWidth, kHeight, 1);
  // The positive gets its own trim because its darker edges need not lie on the same sides as the
  // scan's, so its crop may start at a different corner.
  const ColorCorrection::OddTrim crop = ColorCorrection::TrimOddDimensions(
      reference.data(), reference.data() + reference.PlaneSize(), reference.data() + 2 * reference.PlaneSize(),
      kWidth, kHeight);
  const Image positive = ReadTiff(Path(FrameFile::PositiveTiff));
  ASSERT_EQ(positive.width, crop.Width);
  ASSERT_EQ(positive.height, crop.Height);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < crop.Height; ++y) {
      for (int x = 0; x < crop.Width; ++x) {
        // The reference keeps its uncropped row stride kWidth, and StartOffset moves to the crop's
        // top-left.
        ASSERT_EQ(positive.at(x, y, c), reference.data()[c * reference.PlaneSize() + crop.StartOffset + y * kWidth + x])
            << "positive x " << x << " y " << y << " channel " << c;
      }
    }
  }
}

TEST_F(SaveFrameTest, QuarterTurnWritesTheTurnedPositiveAndKeepsTheNegative) {
  // Class 1 is scripted for the single frame, and the outcome reports it as Orient90.
  classifier_.script = {1};
  OrientDetect::SetClassifierForTest(classifier_.Function());
  const SavePipeline::FrameOutcome outcome = Save(40, 20);
  EXPECT_TRUE(outcome.Saved);
  EXPECT_EQ(outcome.Orientation, OrientResult::Orient90);

  const Image negative = ReadTiff(Path(FrameFile::Negative));
  // The negative stays in scan orientation, 40 x 20.
  EXPECT_EQ(std::make_pair(negative.width, negative.height), std::make_pair(40, 20));
  const Image positive = ReadTiff(Path(FrameFile::PositiveTiff));
  // A quarter turn swaps width and height.
  ASSERT_EQ(std::make_pair(positive.width, positive.height), std::make_pair(20, 40));
  // Turned a quarter turn clockwise: the positive's first row is the frame's first column from the bottom up.
  const PlanarFrame reference = ReferencePositive(kLeft, 40, 20, 1);
  for (int x = 0; x < 20; ++x) {
    // This reads the green plane of the reference. Column x of the positive's row 0 comes from
    // frame row 19 - x of column 0, so x = 0 shows the frame's bottom-left pixel.
    EXPECT_EQ(positive.at(x, 0, 1), reference.data()[reference.PlaneSize() + (19 - x) * 40]) << x;
  }

  const ScanRecord negativeRecord = ScanRecord::Parse(Description(Path(FrameFile::Negative)));
  // Only the positive's record carries an orientation and a hash; the negative's leaves both
  // empty.
  EXPECT_EQ(negativeRecord.orient, "");
  EXPECT_EQ(negativeRecord.hash, "");
  const ScanRecord positiveRecord = ScanRecord::Parse(Description(Path(FrameFile::PositiveTiff)));
  EXPECT_EQ(positiveRecord.orient, "rotate-90");
  // The hash is eight lowercase hex digits.
  EXPECT_EQ(positiveRecord.hash.size(), 8u);
  EXPECT_EQ(positiveRecord.hash.find_first_not_of("0123456789abcdef"), std::string::npos) << positiveRecord.hash;

  // The JPEG: 20 x 40 to djpeg, the same record to exiftool.
  const std::string jpeg = Path(FrameFile::PositiveJpeg);
  // head keeps only the PNM header, which gives width, then height.
  const auto decoded = TiffTest::RunCommand("djpeg -pnm " + TiffTest::Quote(jpeg) + " | head -c 20");
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.output.substr(0, 9), "P6\n20 40\n");
  const auto description = TiffTest::RunCommand("exiftool -b -ImageDescription " + TiffTest::Quote(jpeg));
  // -b prints the description raw, so it must equal the record's JSON byte for byte.
  EXPECT_EQ(description.output, positiveRecord.ToJson());
  const auto makeAndModel = TiffTest::RunCommand("exiftool -s3 -Make -Model " + TiffTest::Quote(jpeg));
  // The JPEG also carries make and model tags, which -s3 prints one per line.
  EXPECT_EQ(makeAndModel.output, "Kodak\nPakon F135+\n");
}

TEST_F(SaveFrameTest, WithoutAutomaticTurningTheFrameIsNoRotateAndMirroredLikeTheNegative) {
  SavePipeline::s_autoPortraitRotation = false;
  classifier_.script = {1};
  OrientDetect::SetClassifierForTest(classifier_.Function());
  ASSERT_TRUE(Save(40, 20, true, false).Saved);
  // With automatic turning off, the classifier is never called, even though a script is set.
  EXPECT_EQ(*classifier_.calls, 0);
  const Image negative = ReadTiff(Path(FrameFile::Negative));
  // flipV makes the negative's row 0 scan row 19.
  EXPECT_EQ(negative.at(0, 0, 0), PatternSample(kLeft, 19, 0));  // mirrored top to bottom
  const Image positive = ReadTiff(Path(FrameFile::PositiveTiff));
  const PlanarFrame reference = ReferencePositive(kLeft, 40, 20, 1);
  EXPECT_EQ(std::make_pair(positive.width, positive.height), std::make_pair(40, 20));
  // The positive is mirrored the same way, so its row 0 is reference row 19.
  EXPECT_EQ(positive.at(3, 0, 2), reference.data()[2 * reference.PlaneSize() + 19 * 40 + 3]);
  // Without turning, the record says no-rotate rather than leaving orient empty.
  EXPECT_EQ(ScanRecord::Parse(Description(Path(FrameFile::PositiveTiff))).orient, "no-rotate");
}

TEST_F(SaveFrameTest, TheHashIsSha256OfThePositivePlanes) {
  SavePipeline::s_autoPortraitRotation = false;
  ASSERT_TRUE(Save(40, 20).Saved);
  // Unturned, unmirrored and even: the TIFF holds all of the positive. Its planes, laid out as in memory, go to
  // sha256sum.
  const Image positive = ReadTiff(Path(FrameFile::PositiveTiff));
  std::string planes;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 40; ++x) {
        // Each sample goes low byte first, plane by plane and row by row, which is the positive's
        // layout in memory.
        planes += static_cast<char>(positive.at(x, y, c) & 0xFF);
        planes += static_cast<char>(positive.at(x, y, c) >> 8);
      }
    }
  }
  const std::string planesPath = env_.folder.File("planes.bin");
  std::ofstream(planesPath, std::ios::binary) << planes;
  const auto digest = TiffTest::RunCommand("sha256sum " + TiffTest::Quote(planesPath));
  ASSERT_EQ(digest.exitCode, 0);
  // sha256sum prints the hex digest first, and the record keeps its first eight characters.
  EXPECT_EQ(ScanRecord::Parse(Description(Path(FrameFile::PositiveTiff))).hash, digest.output.substr(0, 8));
}

TEST_F(SaveFrameTest, AFailingJpegStillCountsTheFrameAsSaved) {
  std::filesystem::create_directories(Path(FrameFile::PositiveJpeg));  // a folder where the file should go
  const SavePipeline::FrameOutcome outcome = Save(40, 20);
  EXPECT_TRUE(outcome.Saved);
  EXPECT_TRUE(SaveTest::FileExists(Path(FrameFile::Negative)));
  EXPECT_TRUE(SaveTest::FileExists(Path(FrameFile::PositiveTiff)));
  // The JPEG failure is logged once and the frame still counts as saved.
  EXPECT_EQ(env_.LinesStartingWith("[REPROCESS] JPEG write failed: ").size(), 1u);
}

TEST_F(SaveFrameTest, TheProgramsExitStopsAFrameWhileItsColumnsAreRead) {
  // Ten blocks of columns; the exit comes while the second is read, and no later block is.
  SaveTest::FunctionStrip strip(kLeft + 645, 20, [](int x, int y, int c) {
    // Column kLeft + 64 is the first column of the second 64-column block, so the exit flag is
    // raised while that block is read.
    if (x == kLeft + 64) SavePipeline::s_exiting = 1;
    return PatternSample(x, y, c);
  });
  ScanRecord record;
  SavePipeline::FrameBuffers buffers;
  const SavePipeline::FrameOutcome outcome =
      SavePipeline::SaveFrame(env_.Run(rollDir_), strip, "01", kLeft, 640, 20, record, false, false, buffers);
  EXPECT_TRUE(outcome.Stopped);
  EXPECT_FALSE(outcome.Saved);
  // Only the first two blocks were read.
  EXPECT_EQ(strip.tiles.size(), 2u);
  // The stop is logged, and no negative is left behind.
  EXPECT_TRUE(env_.Logged("[SAVE] Frame 01 stopped by the program's exit before its negative"));
  EXPECT_FALSE(SaveTest::FileExists(Path(FrameFile::Negative)));
}

TEST_F(SaveFrameTest, LogsEveryFileWithItsGroupedSize) {
  SavePipeline::s_autoPortraitRotation = false;
  ASSERT_TRUE(Save(3064, 4).Saved);
  // 3064 x 4 lies above the band, so it is kept whole and its negative tops 1000 bytes, which
  // needs a separator.
  const uintmax_t size = std::filesystem::file_size(Path(FrameFile::Negative));
  ASSERT_GT(size, 1000u);
  std::string grouped = std::to_string(size);
  // Inserts commas every three digits from the right. For 1234567, commas go in at position 4,
  // then position 1, giving 1,234,567.
  for (int i = static_cast<int>(grouped.size()) - 3; i > 0; i -= 3) grouped.insert(static_cast<size_t>(i), ",");
  EXPECT_TRUE(env_.Logged("[REPROCESS] Wrote " + Path(FrameFile::Negative) + " (" + grouped + " bytes)"));
  // One Wrote line per file: the negative, the positive TIFF and the JPEG.
  EXPECT_EQ(env_.LinesStartingWith("[REPROCESS] Wrote ").size(), 3u);
}

TEST_F(SaveFrameTest, TheThumbnailIsPublishedToTheWindow) {
  SavePipeline::s_autoPortraitRotation = false;
  ASSERT_TRUE(Save(300, 200).Saved);
  const uint8_t* thumbnail = SavePipeline::s_thumbnails.Acquire();
  // 96 x 64, centred: white above, picture from row 16.
  EXPECT_EQ(thumbnail[(15 * 96 + 48) * 4], 0xFF);
  const PlanarFrame reference = ReferencePositive(kLeft, 300, 200, 1);
  const size_t pixel = (16 * 96 + 0) * 4;
  // Each pixel is four bytes, with red at index 2 and alpha at 3. Each colour byte holds the top
  // eight bits of a 16-bit sample.
  EXPECT_EQ(thumbnail[pixel + 2], reference.data()[0] >> 8);  // red of the frame's top-left pixel
  EXPECT_EQ(thumbnail[pixel + 3], 255);
}

struct ThumbCase {
  std::string name;
  int width;
  int height;
  bool flipV;
  bool flipH;
  int firstRow;     // first thumbnail row with picture
  int firstColumn;  // first thumbnail column with picture
  int pictureWidth;
  int pictureHeight;
  int cornerX;  // window pixel shown at the picture's top-left
  int cornerY;
};

void PrintTo(const ThumbCase& c, std::ostream* os) { *os << c.name; }

class Thumbnail : public testing::TestWithParam<ThumbCase> {};

TEST_P(Thumbnail, FitsCentresAndMirrors) {
  const ThumbCase& c = GetParam();
  // Red rises along the rows, green down the columns: each picture pixel tells where it came from.
  PlanarFrame frame = PlanarFrame::Allocate(c.width, c.height);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // Red x * 219 and green y * 219 stay within 16 bits up to 299, which gives 65481. Blue is
      // fixed at 1000, whose top byte of 3 keeps every picture pixel from reading as white.
      frame.data()[y * c.width + x] = static_cast<uint16_t>(x * 219);
      frame.data()[frame.PlaneSize() + y * c.width + x] = static_cast<uint16_t>(y * 219);
      frame.data()[2 * frame.PlaneSize() + y * c.width + x] = 1000;
    }
  }
  std::vector<uint8_t> thumbnail(ThumbSwapChain::kBytes);
  SavePipeline::MakeThumbnail(FrameWindow::Whole(frame), c.flipV, c.flipH, thumbnail.data());
  // The row stride is 96 pixels of four bytes each.
  const auto at = [&](int x, int y, int k) { return thumbnail[(static_cast<size_t>(y) * 96 + x) * 4 + k]; };
  const auto white = [&](int x, int y) { return at(x, y, 0) == 0xFF && at(x, y, 1) == 0xFF && at(x, y, 2) == 0xFF; };
  int pictured = 0;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      // Alpha is 255 everywhere, the white margin included.
      EXPECT_EQ(at(x, y, 3), 255);
      pictured += white(x, y) ? 0 : 1;
    }
  }
  // Counting the pixels that are not white measures the picture, because no picture pixel can be
  // white.
  EXPECT_EQ(pictured, c.pictureWidth * c.pictureHeight);
  // The top-left picture pixel names its source. For MirroredLeftToRight, column 299 gives (299 *
  // 219) >> 8 = 255.
  EXPECT_EQ(at(c.firstColumn, c.firstRow, 2), (c.cornerX * 219) >> 8);
  EXPECT_EQ(at(c.firstColumn, c.firstRow, 1), (c.cornerY * 219) >> 8);
  EXPECT_EQ(at(c.firstColumn, c.firstRow, 0), 1000 >> 8);
  // The line just above or just left of the picture, where one exists, is margin.
  if (c.firstRow > 0) {
    EXPECT_TRUE(white(c.firstColumn, c.firstRow - 1));
  }
  if (c.firstColumn > 0) {
    EXPECT_TRUE(white(c.firstColumn - 1, c.firstRow));
  }
  // The picture's last pixel is still picture, so the picture fills exactly the expected
  // rectangle.
  EXPECT_FALSE(white(c.firstColumn + c.pictureWidth - 1, c.firstRow + c.pictureHeight - 1));
}

// Landscape and portrait are centred along the short side with a 16-pixel margin. The mirrored
// cases change which source pixel appears at the corner.
INSTANTIATE_TEST_SUITE_P(
    Cases, Thumbnail,
    testing::Values(ThumbCase{"Landscape", 300, 200, false, false, 16, 0, 96, 64, 0, 0},
                    ThumbCase{"Portrait", 200, 300, false, false, 0, 16, 64, 96, 0, 0},
                    ThumbCase{"MirroredLeftToRight", 300, 200, false, true, 16, 0, 96, 64, 299, 0},
                    ThumbCase{"MirroredTopToBottom", 300, 200, true, false, 16, 0, 96, 64, 0, 199}),
    [](const testing::TestParamInfo<ThumbCase>& info) { return info.param.name; });

}  // namespace
