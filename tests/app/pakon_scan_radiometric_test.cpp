/*
 * Checks that SaveRadiometricCalibration writes radiometric_cal.bin and radiometric_cal.json for
 * the pipeline's current sensor window and then empties the calibration's dark frame and
 * radiometric tables. A failed write must instead throw to the caller and leave both in place.
 * Holding builds a calibration whose sizes and contents are known in advance, so each file's
 * length and values can be predicted. Each test resets the pipeline settings at its start, because
 * the save reads the pixel window from them.
 */
#include "app/pakon_scan_radiometric.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "scanner/ccd_pipeline.h"
#include "scanner/raw_sensor_files.h"
#include "tests/scanner/test_support.h"

namespace {

using TestSupport::ConsoleCapture;
using capture_test::TempFolder;

// The dark frame counts 0, 1, 2, … over its 3 x pixels entries, and each LED's table is filled
// with its LED number across the three levels. Four flat lines of 16384 values are included so the
// test can confirm the flat field is left alone.
SensorCalibration Holding(int32_t pixels, std::vector<int32_t> leds) {
  SensorCalibration calibration;
  calibration.DarkFrame = std::vector<uint16_t>(3 * static_cast<size_t>(pixels));
  for (size_t i = 0; i < calibration.DarkFrame->size(); ++i) (*calibration.DarkFrame)[i] = static_cast<uint16_t>(i);
  calibration.RadiometricTables.emplace();
  for (int32_t led : leds) {
    RadiometricTable table;
    table.LedNumber = led;
    table.Levels = {64, 128, 255};
    table.Table.assign(3 * table.Levels.size() * pixels, static_cast<uint16_t>(led));
    calibration.RadiometricTables->push_back(table);
  }
  calibration.FlatCount = 4;
  calibration.FlatFrames.assign(4 * 16384, 1);
  return calibration;
}

TEST(SaveRadiometricCalibration, WritesBothFilesForTheCurrentWindowAndReleasesTheTables) {
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  CcdPipeline::SetExperiment(1);  // 2045 pixels, window 21..2066
  SensorCalibration calibration = Holding(2045, {0, 1, 2, 3, 4});
  const std::vector<uint16_t> dark = *calibration.DarkFrame;
  PakonScan::SaveRadiometricCalibration(PathToUtf8(folder.Path()), calibration);

  const std::vector<uint8_t> bin = ReadFileBytes(folder.File("radiometric_cal.bin"));
  // A 64-byte header and the dark frame at 6 bytes a pixel come first, then for each LED 8 + 4 x 3
  // bytes and a table of 3 levels x 6 bytes a pixel. For 2045 pixels and 5 LEDs: 64 + 12270 + 5 x
  // (20 + 36810) = 196484.
  const size_t expectedLength = 64 + 6 * 2045 + 5 * (8 + 4 * 3 + 6 * 2045 * 3);
  EXPECT_EQ(bin.size(), expectedLength);
  std::vector<uint16_t> readBack;
  const RadiometricCalInfo info = ReadRadiometricCal(folder.File("radiometric_cal.bin"), 2045, readBack);
  EXPECT_EQ(info.LedCount, 5);
  EXPECT_EQ(info.HeaderPixels, 2045);
  EXPECT_EQ(readBack, dark);

  const std::vector<uint8_t> jsonBytes = ReadFileBytes(folder.File("radiometric_cal.json"));
  ASSERT_FALSE(jsonBytes.empty());
  EXPECT_NE(jsonBytes[0], 0xEF);  // no byte-order mark
  const nlohmann::json json = nlohmann::json::parse(jsonBytes);
  EXPECT_EQ(json["pixels"], 2045);
  EXPECT_EQ(json["ccd_offset"], 21);
  EXPECT_EQ(json["ccd_end"], 2066);
  EXPECT_EQ(json["leds"]["LED4"]["levels"], nlohmann::json({64, 128, 255}));
  EXPECT_EQ(json["dark_mean"]["G"], 3 * 1022);
  // The log gives whole kilobytes by integer division: 196484 / 1024 = 191.
  EXPECT_TRUE(capture.Contains("[PakonScan] Saved radiometric_cal.bin (" + std::to_string(expectedLength / 1024) +
                                    "KB, 5 LEDs)"));

  // A successful save leaves the calibration without its dark frame and radiometric tables.
  EXPECT_FALSE(calibration.DarkFrame.has_value());
  EXPECT_FALSE(calibration.RadiometricTables.has_value());
  EXPECT_EQ(calibration.FlatCount, 4);  // the flat field is saved and released elsewhere
  CcdPipeline::ResetSettingsForTest();
}

TEST(SaveRadiometricCalibration, AFailedWriteReachesTheCallerAndReleasesNothing) {
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  // One LED is enough here, and the pipeline stays at the window that the reset leaves.
  SensorCalibration calibration = Holding(2000, {0});
  // Writing into a folder that does not exist fails. The exception reaches the test, both parts of
  // the calibration are still held, and no Saved line is logged.
  EXPECT_THROW(PakonScan::SaveRadiometricCalibration(PathToUtf8(folder.Path() / "missing"), calibration),
               std::runtime_error);
  EXPECT_TRUE(calibration.DarkFrame.has_value());
  EXPECT_TRUE(calibration.RadiometricTables.has_value());
  EXPECT_EQ(capture.CountStartingWith("[PakonScan] Saved"), 0u);
}

}  // namespace
