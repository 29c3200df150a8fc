/*
 * Exercises the row-streaming TIFF writer by feeding it synthetic 16-bit rows, closing it through
 * Finish, Dispose or plain destruction, and reading the result back through raw header bytes and
 * the external readers from the shared test support (Oracle, TiffDump, TiffInfo, MagickPixel). Row
 * makes each sample depend on column, row and sample index, so any misplaced or dropped sample
 * shows up, and Image concatenates the same rows as the expected decoded stream. The writer puts
 * strip data after a 16-byte header, and a directory appears behind the data only once Finish has
 * run. The parameterised suites cover strip layout with and without Deflate, and the switch from
 * classic TIFF to BigTIFF at 4 GiB.
 */
#include "imaging/streaming_tiff_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

#include "base/file_stream.h"
#include "tests/imaging/tiff_test_support.h"

namespace {

using namespace TiffTest;

// Metadata shared by several tests, in field order description, make, model, software and
// date-time; the checks below read these back as tags 270, 271, 272, 305 and 306.
ImageMetadata ShellMetadata() {
  return {"{\"roll\":\"2026-05-01-195447\",\"film\":\"ColorNegative\"}", "Pakon", "F135+",
          "NORVALE-DEVEREZ 1777665287", "2026:05:01 19:54:47"};
}

// Sample s of pixel x in row y: distinct in every channel, crossing byte boundaries.
uint16_t Sample(uint32_t x, uint32_t y, int s) { return static_cast<uint16_t>(x * 7 + y * 131 + s * 9973 + 1); }

// Lays out one row as little-endian 16-bit samples interleaved per pixel, width * samples * 2
// bytes long; for width 2 with 3 samples that is 12 bytes, and sample 2 of pixel 1 lands at bytes
// (1 * 3 + 2) * 2 = 10 and 11.
std::vector<uint8_t> Row(uint32_t width, uint32_t y, int samples) {
  std::vector<uint8_t> row(size_t{width} * samples * 2);
  for (uint32_t x = 0; x < width; ++x) {
    for (int s = 0; s < samples; ++s) {
      const uint16_t v = Sample(x, y, s);
      row[(size_t{x} * samples + s) * 2] = static_cast<uint8_t>(v);
      row[(size_t{x} * samples + s) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return row;
}

// Expected decoded sample stream: rows 0 to rows - 1 back to back, which is what a reader returns
// for a single-plane image.
std::vector<uint8_t> Image(uint32_t width, uint32_t rows, int samples) {
  std::vector<uint8_t> all;
  for (uint32_t y = 0; y < rows; ++y) {
    const std::vector<uint8_t> row = Row(width, y, samples);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

// Opens the writer on a file created for read and write, using the writer's own buffer size; the
// width is narrowed to int32_t, and every width in these tests fits.
std::unique_ptr<StreamingTiffWriter> OpenWriter(const std::string& path, uint32_t width, int samples,
                                                std::optional<ImageMetadata> metadata, bool compress) {
  return std::make_unique<StreamingTiffWriter>(
      std::make_unique<FileStream>(path, FileOpenMode::CreateReadWrite, StreamingTiffWriter::kBufferSize),
      static_cast<int32_t>(width), samples, std::move(metadata), compress);
}

TEST(StreamingTiffWriter, ShellPairOfFullRollFilesReadsBackThroughTheOracles) {
  TempFolder folder;
  const uint32_t width = 2000, rows = 1000;
  // The dual writers take RGBI rows and fill two files: a four-sample file, and an RGB file that
  // holds the first three samples of each pixel, as the Image(width, rows, 3) check below
  // confirms.
  auto [rgbi, rgb] = StreamingTiffWriter::CreateDualWriters(folder.Path(), "2026-05-01-195447",
                                                            static_cast<int32_t>(width), ShellMetadata());
  for (uint32_t y = 0; y < rows; ++y) {
    StreamingTiffWriter::WriteRgbiRowToBoth(*rgbi, *rgb, Row(width, y, 4), static_cast<int32_t>(width));
  }
  EXPECT_EQ(rgbi->RowsWritten(), 1000);
  EXPECT_EQ(rgb->RowsWritten(), 1000);
  // Finish comes before Dispose on each writer, because a writer disposed without Finish leaves no
  // directory (see the aborted test below).
  rgbi->Finish();
  rgb->Finish();
  rgbi->Dispose();
  rgb->Dispose();

  // The writer derives both file names from the roll name: a fullroll- prefix, plus -rgbi for the
  // four-sample file.
  const std::string rgbiPath = folder.File("fullroll-2026-05-01-195447-rgbi.tif");
  const std::string rgbPath = folder.File("fullroll-2026-05-01-195447.tif");
  // The directory sits right behind 16,000,000 data bytes; its 17 entries end 210 bytes in, where BitsPerSample's
  // four values start the external area.
  const std::vector<uint8_t> bytes = ReadBytes(rgbiPath);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4));
  // 2000 x 1000 x 4 samples x 2 bytes = 16,000,000 data bytes, so the classic directory offset at
  // byte 4 is 16,000,016, and bytes 8 to 15 stay zero.
  EXPECT_EQ(LE32(bytes, 4), 16000016u);
  EXPECT_EQ(LE64(bytes, 8), 0u);
  EXPECT_EQ(LE16(bytes, 16000016), 17u);
  // Entries start 2 bytes into the directory and take 12 bytes each, so index 2 is BitsPerSample
  // (258).
  const size_t bitsEntry = 16000016 + 2 + 2 * 12;
  EXPECT_EQ(LE16(bytes, bitsEntry), 258u);
  EXPECT_EQ(LE32(bytes, bitsEntry + 4), 4u);
  EXPECT_EQ(LE32(bytes, bitsEntry + 8), 16000016u + 210);

  const nlohmann::json info = Oracle(rgbiPath);
  EXPECT_FALSE(info["bigtiff"].get<bool>());
  EXPECT_EQ(info["shape"], nlohmann::json({1000, 2000, 4}));
  // One uncompressed strip, starting right after the 16-byte header.
  EXPECT_EQ(info["dataoffsets"], nlohmann::json({16}));
  EXPECT_EQ(info["tags"]["270"], ShellMetadata().ImageDescription);
  EXPECT_EQ(info["tags"]["271"], "Pakon");
  EXPECT_EQ(info["tags"]["272"], "F135+");
  EXPECT_EQ(info["tags"]["305"], "NORVALE-DEVEREZ 1777665287");
  EXPECT_EQ(info["tags"]["306"], "2026:05:01 19:54:47");
  // ExtraSamples holds the single value 0 (unspecified) for the fourth sample; the RGB file must
  // not carry the tag at all.
  EXPECT_EQ(info["tags"]["338"], nlohmann::json({0}));
  EXPECT_EQ(OracleSamples(rgbiPath), Image(width, rows, 4));

  const nlohmann::json rgbInfo = Oracle(rgbPath);
  EXPECT_EQ(rgbInfo["shape"], nlohmann::json({1000, 2000, 3}));
  EXPECT_FALSE(rgbInfo["tags"].contains("338"));
  EXPECT_EQ(OracleSamples(rgbPath), Image(width, rows, 3));

  EXPECT_NE(TiffInfo(rgbPath).find("Image Width: 2000 Image Length: 1000"), std::string::npos);
  const std::string dump = TiffDump(rgbiPath);
  EXPECT_NE(dump.find("Magic: 0x4949 <little-endian> Version: 0x2a"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ExtraSamples (338) SHORT (3) 1<0>"), std::string::npos) << dump;
  char expected[64];
  // The pixel is read from the RGB file, so only samples 0 to 2 of the RGBI source row can appear.
  std::snprintf(expected, sizeof expected, "(%u,%u,%u)", Sample(1234, 567, 0), Sample(1234, 567, 1),
                Sample(1234, 567, 2));
  EXPECT_EQ(MagickPixel(rgbPath, 1234, 567), expected);
}

struct LayoutCase {
  std::string name;
  uint32_t width;
  uint32_t rows;
  int samples;
  bool compress;
  // Deflate output uses 256 rows per strip, so 600 rows give 3 strips (256, 256, 88) and 70,000
  // rows give 274; uncompressed output is a single strip holding every row.
  size_t strips;
  std::string lengthEntry;  // tiffdump's ImageLength entry
};

// Lets gtest print each case by its name field.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StreamingTiffLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StreamingTiffLayout, OracleDecodesExactlyTheRowsWritten) {
  const LayoutCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.File("roll.tif");
  auto writer = OpenWriter(path, c.width, c.samples, ShellMetadata(), c.compress);
  for (uint32_t y = 0; y < c.rows; ++y) writer->WriteRow(Row(c.width, y, c.samples));
  writer->Finish();
  writer->Dispose();

  const nlohmann::json info = Oracle(path);
  EXPECT_EQ(info["shape"], nlohmann::json({c.rows, c.width, static_cast<uint32_t>(c.samples)}));
  EXPECT_EQ(info["compression"], c.compress ? 8 : 1);
  EXPECT_EQ(info["predictor"], c.compress ? 2 : 1);
  // RowsPerStrip (278) is 256 under Deflate and the full row count otherwise.
  EXPECT_EQ(info["tags"]["278"], c.compress ? 256 : c.rows);
  ASSERT_EQ(info["dataoffsets"].size(), c.strips);
  // Whatever the strip count, the first strip starts right after the 16-byte header.
  EXPECT_EQ(info["dataoffsets"][0], 16);
  EXPECT_EQ(OracleSamples(path), Image(c.width, c.rows, c.samples));
  EXPECT_NE(TiffDump(path).find(c.lengthEntry), std::string::npos);
}

// ImageLength switches from SHORT to LONG once the row count passes 65535, which the two
// 70,000-row cases check; the wide case writes rows of 20000 x 4 x 2 = 160,000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingTiffLayout,
    ::testing::Values(
        LayoutCase{"Deflate600RowsInThreeStrips", 300, 600, 3, true, 3, "ImageLength (257) SHORT (3) 1<600>"},
        LayoutCase{"Deflate200RowsRgbiInOneStrip", 300, 200, 4, true, 1, "ImageLength (257) SHORT (3) 1<200>"},
        LayoutCase{"RowsWiderThanTheBuffer", 20000, 12, 4, false, 1, "ImageLength (257) SHORT (3) 1<12>"},
        LayoutCase{"MoreThan65535RowsTakeALong", 1, 70000, 3, false, 1, "ImageLength (257) LONG (4) 1<70000>"},
        LayoutCase{"DeflateLongImage", 3, 70000, 3, true, 274, "ImageLength (257) LONG (4) 1<70000>"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(StreamingTiffWriter, DisposeWithoutFinishKeepsTheDataBehindAnEmptyHeader) {
  TempFolder folder;
  const std::string path = folder.File("aborted.tif");
  auto writer = OpenWriter(path, 100, 3, ShellMetadata(), false);
  for (uint32_t y = 0; y < 10; ++y) writer->WriteRow(Row(100, y, 3));
  // Dispose without Finish releases the stream but writes no directory.
  writer->Dispose();
  writer.reset();
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // 10 rows of 100 pixels x 3 samples x 2 bytes make 6000 data bytes behind the header, with
  // nothing after them, and the header keeps a zero directory offset.
  ASSERT_EQ(bytes.size(), 16u + 6000);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
            std::vector<uint8_t>({'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), Image(100, 10, 3));
}

TEST(StreamingTiffWriter, ReleasedWithoutDisposeStillWritesItsRows) {
  TempFolder folder;
  const std::string path = folder.File("released.tif");
  {
    // The writer is destroyed at the end of this scope with neither Finish nor Dispose; at 256
    // rows per strip, the 300 rows fill one strip and part of a second.
    auto writer = OpenWriter(path, 50, 4, std::nullopt, true);
    for (uint32_t y = 0; y < 300; ++y) writer->WriteRow(Row(50, y, 4));
  }
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // No directory offset is written, so destruction does not do Finish's work.
  EXPECT_EQ(LE32(bytes, 4), 0u);
  EXPECT_GT(bytes.size(), 16u + 100);  // both strips are on disk
}

TEST(StreamingTiffWriter, AfterFinishNothingMoreIsWritten) {
  // The writer owns the stream through the unique_ptr; the raw pointer is kept only to read the
  // bytes back while the writer is still alive.
  std::ostringstream* memory = new std::ostringstream;
  StreamingTiffWriter writer(std::unique_ptr<std::ostream>(memory), 10, 3, std::nullopt, false);
  writer.WriteRow(Row(10, 0, 3));
  writer.Finish();
  const std::string once = memory->str();
  // A second Finish changes nothing: the bytes stay identical.
  writer.Finish();
  EXPECT_EQ(memory->str(), once);
  // Writing after Finish throws logic_error and appends no bytes.
  EXPECT_THROW(writer.WriteRow(Row(10, 1, 3)), std::logic_error);
  EXPECT_EQ(memory->str(), once);
  // One row of 10 x 3 x 2 = 60 bytes puts the directory at 16 + 60 = 76.
  EXPECT_EQ(LE32(std::vector<uint8_t>(once.begin(), once.end()), 4), 16u + 60);
}

TEST(StreamingTiffWriter, MetadataOutsideAsciiBecomesQuestionMarks) {
  TempFolder folder;
  const std::string path = folder.File("texts.tif");
  ImageMetadata metadata = ShellMetadata();
  metadata.Make = "Caf\xC3\xA9";           // é: one UTF-16 unit
  metadata.Model = "F\xF0\x9F\x93\xB7";    // a camera emoji: two UTF-16 units
  metadata.Software = "bad\xFF" "byte";    // not UTF-8 at all
  auto writer = OpenWriter(path, 4, 3, metadata, false);
  writer->WriteRow(Row(4, 0, 3));
  writer->Finish();
  writer->Dispose();
  const nlohmann::json info = Oracle(path);
  // Each non-ASCII UTF-16 unit becomes one '?', and so does the byte that is not valid UTF-8.
  EXPECT_EQ(info["tags"]["271"], "Caf?");
  EXPECT_EQ(info["tags"]["272"], "F??");
  EXPECT_EQ(info["tags"]["305"], "bad?byte");
}

TEST(StreamingTiffWriter, CompressedRowLongerThanTheWidthIsRefused) {
  std::ostringstream* memory = new std::ostringstream;
  StreamingTiffWriter writer(std::unique_ptr<std::ostream>(memory), 10, 3, std::nullopt, true);
  // A row for width 10 with 3 samples is exactly 60 bytes; one byte more throws invalid_argument
  // before any row is counted.
  EXPECT_THROW(writer.WriteRow(std::vector<uint8_t>(61)), std::invalid_argument);
  EXPECT_EQ(writer.RowsWritten(), 0);
}

TEST(StreamingTiffWriter, ShortRgbiRowReachesNeitherFile) {
  std::ostringstream* rgbiMemory = new std::ostringstream;
  std::ostringstream* rgbMemory = new std::ostringstream;
  StreamingTiffWriter rgbi(std::unique_ptr<std::ostream>(rgbiMemory), 10, 4, std::nullopt, false);
  StreamingTiffWriter rgb(std::unique_ptr<std::ostream>(rgbMemory), 10, 3, std::nullopt, false);
  // An RGBI row for width 10 needs 10 x 4 x 2 = 80 bytes, so 79 throws out_of_range from both
  // helpers, and neither writer counts a row, which keeps the two files' row counts equal.
  EXPECT_THROW(StreamingTiffWriter::WriteRgbiRowToBoth(rgbi, rgb, std::vector<uint8_t>(79), 10), std::out_of_range);
  EXPECT_THROW(StreamingTiffWriter::WriteRgbiRowAsRgb(rgb, 10, std::vector<uint8_t>(79)), std::out_of_range);
  EXPECT_EQ(rgbi.RowsWritten(), 0);
  EXPECT_EQ(rgb.RowsWritten(), 0);
  // Wide rows take the heap copy: 3000 pixels are 18,000 RGB bytes.
  StreamingTiffWriter::WriteRgbiRowAsRgb(rgb, 3000, Row(3000, 5, 4));
  rgb.Finish();
  const std::string file = rgbMemory->str();
  // The RGB data starts after the 16-byte header and equals the RGBI row with its fourth sample
  // dropped.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 16, file.begin() + 16 + 18000), Row(3000, 5, 3));
}

TEST(StreamingTiffWriter, RejectsGeometryItCannotWrite) {
  // A zero width and a sample count of 2 are both refused in the constructor.
  EXPECT_THROW(StreamingTiffWriter(std::make_unique<std::ostringstream>(), 0, 3, std::nullopt, false),
               std::invalid_argument);
  EXPECT_THROW(StreamingTiffWriter(std::make_unique<std::ostringstream>(), 10, 2, std::nullopt, false),
               std::invalid_argument);
}

// Multi-gigabyte files through a stream that leaves zero runs as holes: the writer's own code path runs in full
// and the readers see a real file, yet the disk holds only the few non-zero rows.
struct SwitchCase {
  std::string name;
  uint32_t width;
  uint32_t rows;
  int samples;
  int64_t directoryEndFromLimit;  // where the classic directory would end, relative to 4 GiB
  // Whether the file is expected to come out as BigTIFF rather than classic TIFF.
  bool bigTiff;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class StreamingTiffBigSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(StreamingTiffBigSwitch, ClassicBelowFourGigabytesBigTiffFromThere) {
  const SwitchCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.File("big.tif");
  const uint64_t rowBytes = uint64_t{c.width} * c.samples * 2;
  // The directory follows the data directly: for the first case, 4096 x 3 x 2 = 24,576 bytes a row
  // times 174,762 rows, plus 16, gives 4,294,950,928.
  const uint64_t directory = 16 + rowBytes * c.rows;
  ImageMetadata metadata{"", "Kodak", "F135+", "NORVALE", "2026:05:01 19:54:47"};
  // Classic directory of 16 entries (3 samples): 198 bytes, two 6-byte arrays, the four short texts (40 bytes)
  // and the description with its NUL: the description's length puts the directory's end where the case wants it.
  if (c.directoryEndFromLimit != 0 || c.samples == 3) {
    const int64_t fixed = 198 + 12 + 40 + 1;
    // First case: 4,294,967,296 - 1 - 4,294,950,928 - 251 = 16,116 description characters, so the
    // directory ends at byte 4,294,967,295; the second case gets one more character, which would
    // end it exactly at 4 GiB.
    const int64_t length = static_cast<int64_t>(uint64_t{1} << 32) + c.directoryEndFromLimit -
                           static_cast<int64_t>(directory) - fixed;
    ASSERT_GE(length, 0);
    metadata.ImageDescription.assign(static_cast<size_t>(length), 'd');
  }
  {
    StreamingTiffWriter writer(std::make_unique<SparseFileStream>(path), static_cast<int32_t>(c.width), c.samples,
                               metadata, false);
    // Only the first and last rows carry data, and the pixel checks at both ends catch a strip
    // offset that is wrong.
    const std::vector<uint8_t> zero(rowBytes, 0);
    writer.WriteRow(Row(c.width, 0, c.samples));
    for (uint32_t y = 1; y + 1 < c.rows; ++y) writer.WriteRow(zero);
    writer.WriteRow(Row(c.width, c.rows - 1, c.samples));
    writer.Finish();
    writer.Dispose();
  }
  const uint64_t size = std::filesystem::file_size(path);
  // The exact size is checked only for classic files, whose size is the directory end each case
  // was built around.
  if (!c.bigTiff) {
    EXPECT_EQ(size, (uint64_t{1} << 32) + c.directoryEndFromLimit);
  }
  EXPECT_GT(size, directory);
  const std::vector<uint8_t> header = ReadBytesAt(path, 0, 16);
  EXPECT_EQ(LE16(header, 2), c.bigTiff ? 43 : 42);
  // Classic files keep the directory offset as 32 bits at byte 4, and BigTIFF keeps it as 64 bits
  // at byte 8; in both forms the directory lands right behind the data.
  EXPECT_EQ(c.bigTiff ? LE64(header, 8) : LE32(header, 4), directory);
  if (c.bigTiff) {
    EXPECT_EQ(LE32(header, 4), 8u);  // offset size 8, then 0
  }

  const std::string info = TiffInfo(path);
  EXPECT_NE(info.find("Image Width: " + std::to_string(c.width) + " Image Length: " + std::to_string(c.rows)),
            std::string::npos) << info;
  const std::string dump = TiffDump(path);
  // The strip offset and byte count are LONG8 in BigTIFF and LONG in classic files.
  const std::string stripType = c.bigTiff ? "LONG8 (16)" : "LONG (4)";
  EXPECT_NE(dump.find("StripOffsets (273) " + stripType + " 1<16>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("StripByteCounts (279) " + stripType + " 1<" + std::to_string(rowBytes * c.rows) + ">"),
            std::string::npos) << dump;
  const std::string last = std::to_string(c.rows - 1) + "," + std::to_string(c.width - 1);
  // --pixel takes row,column, so 0,1 is row 0, column 1 and reads back as Sample(1, 0, s); the
  // second query is the last pixel of the last row.
  const nlohmann::json oracle = Oracle(path, "--pixel 0,1 --pixel " + last);
  EXPECT_EQ(oracle["bigtiff"], c.bigTiff);
  EXPECT_EQ(oracle["tags"]["271"], "Kodak");
  EXPECT_EQ(oracle["tags"]["270"].get<std::string>().size(), metadata.ImageDescription.size());
  EXPECT_EQ(oracle["pixels"][0][2], Sample(1, 0, 2));
  EXPECT_EQ(oracle["pixels"][1][0], Sample(c.width - 1, c.rows - 1, 0));
}

// The first two cases differ by one description byte, which moves the directory end from 2^32 - 1
// to 2^32 and with it the file form; the third has 4096 x 4 x 2 x 131,072 = 2^32 data bytes, so
// its directory starts past 4 GiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingTiffBigSwitch,
    ::testing::Values(
        SwitchCase{"DirectoryEndsOneByteBelowFourGiB", 4096, 174762, 3, -1, false},
        SwitchCase{"DirectoryWouldEndAtFourGiB", 4096, 174762, 3, 0, true},
        SwitchCase{"DataPastFourGiBShortTextsInTheirEntries", 4096, 131072, 4, 0, true}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

}  // namespace
