/*
 * Turns the driver's dark frame and radiometric tables for the current CCD window into a binary
 * file and a JSON file in the scan folder, then drops both from the calibration. Both serializers
 * get the same window pixel count, start and end, so the two files describe one window.
 */
#include "app/pakon_scan_radiometric.h"

#include <stdexcept>

#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "scanner/ccd_pipeline.h"
#include "scanner/raw_sensor_files.h"

namespace PakonScan {

void SaveRadiometricCalibration(const std::string& scanFolder, SensorCalibration& driverCalibration) {
  if (!driverCalibration.DarkFrame || !driverCalibration.RadiometricTables) {
    throw std::runtime_error("No radiometric calibration to save");
  }
  const int32_t pixels = CcdPipeline::WindowPixels();
  const int32_t windowStart = CcdPipeline::WindowStart();
  const int32_t windowEnd = CcdPipeline::WindowEnd();
  const std::vector<uint16_t>& dark = *driverCalibration.DarkFrame;
  const std::vector<RadiometricTable>& tables = *driverCalibration.RadiometricTables;

  const std::vector<uint8_t> bytes = RadiometricCalBytes(pixels, windowStart, windowEnd, dark, tables);
  const std::filesystem::path folder = PathFromUtf8(scanFolder);
  WriteFileBytes(PathToUtf8(folder / "radiometric_cal.bin"), bytes.data(), bytes.size());
  const std::string json = RadiometricCalJson(pixels, windowStart, windowEnd, dark, tables);
  WriteFileBytes(PathToUtf8(folder / "radiometric_cal.json"), json.data(), json.size());
  // The size is in whole KB by integer division, so a file under 1024 bytes logs 0KB.
  Console::WriteLine("[PakonScan] Saved radiometric_cal.bin (" + std::to_string(bytes.size() / 1024) + "KB, " +
                     std::to_string(tables.size()) + " LEDs)");

  // Released only after both writes and the log line have succeeded. A throw from any of them
  // leaves the data held for another save.
  driverCalibration.DarkFrame.reset();
  driverCalibration.RadiometricTables.reset();
}

}  // namespace PakonScan
