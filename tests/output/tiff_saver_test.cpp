#include "output/tiff_saver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "tests/imaging/tiff_test_support.h"

namespace {

using namespace TiffTest;

TEST(TiffSaver, ReplacesAnExistingFileWithAnUncompressedFrame) {
  TempFolder folder;
  const std::string path = folder.File("untouched_01.tif");
  WriteBytes(path, std::vector<uint8_t>(1000000, 0xAB));  // an older, larger file of that name
  std::vector<uint16_t> planes(12 * 10 * 3);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint16_t>(i * 97);
  const ImageMetadata metadata{"{}", "Kodak", "F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"};
  TiffSaver::SaveTiff(path, planes.data(), 12, 10, false, 3, false, false, 0, metadata);

  const nlohmann::json info = Oracle(path);
  EXPECT_EQ(info["shape"], nlohmann::json({10, 12, 3}));
  EXPECT_EQ(info["compression"], 1);
  EXPECT_EQ(info["tags"]["271"], "Kodak");
  const std::vector<uint8_t> samples = OracleSamples(path);
  ASSERT_EQ(samples.size(), 720u);
  // Pixel (y 3, x 5): R, G, B from the three planes.
  const size_t pixel = (3 * 12 + 5) * 6;
  EXPECT_EQ(LE16(samples, pixel), planes[3 * 12 + 5]);
  EXPECT_EQ(LE16(samples, pixel + 2), planes[120 + 3 * 12 + 5]);
  EXPECT_EQ(LE16(samples, pixel + 4), planes[240 + 3 * 12 + 5]);
  EXPECT_LT(std::filesystem::file_size(path), 1000000u);
}

// A save that fails on the way (here: geometry the writer refuses after the file was opened) leaves the frame saved
// before under its name, byte for byte, and no partial file.
TEST(TiffSaver, AFailedSaveLeavesTheEarlierFrameWhole) {
  TempFolder folder;
  const std::string path = folder.File("untouched_01.tif");
  const std::vector<uint8_t> earlier(5000, 0xAB);
  WriteBytes(path, earlier);
  const uint16_t planes[3] = {1, 2, 3};
  EXPECT_THROW(TiffSaver::SaveTiff(path, planes, 1, 1, false, 5, false, false, 0, std::nullopt),
               std::invalid_argument);
  EXPECT_TRUE(ReadFileBytes(path) == earlier);
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
}

TEST(TiffSaver, FolderThatDoesNotExistIsAnError) {
  TempFolder folder;
  const uint16_t planes[3] = {1, 2, 3};
  EXPECT_THROW(TiffSaver::SaveTiff(folder.File("missing/frame.tif"), planes, 1, 1, false, 3, false, false, 0,
                                   std::nullopt),
               std::runtime_error);
}

}  // namespace
