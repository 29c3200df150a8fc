// The developer-mode files kept beside a scan's raw dump and read back by the replay driver. All numbers are
// little-endian; the JSON descriptions are single lines of compact JSON, UTF-8 without byte-order mark.
//   "raw-sensor.bin"       N readouts of P x 8 bytes, no header
//   "dark.bin"             P x 3 16-bit samples (G, B, R per pixel)
//   "calibration.bin"      F image transfers of exactly 16384 bytes
//   "radiometric_cal.bin"  "RLAC" version 2: 64-byte header, dark frame, per-LED tables
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/sensor_calibration.h"

constexpr int32_t kCalibrationFrameBytes = 16384;
constexpr int32_t kRadiometricMagic = 0x43414C52;  // the bytes "RLAC"
constexpr int32_t kRadiometricVersion = 2;
constexpr int32_t kRadiometricHeaderBytes = 64;

// "raw-sensor.json": width P, 4 channels of 16 bits, `lines` readouts, the CCD window.
std::string RawSensorJson(int32_t pixels, int64_t lines, int32_t windowStart, int32_t windowEnd);
// "calibration.json" for `frames` flat-field transfers.
std::string CalibrationJson(int32_t pixels, int32_t frames, int32_t windowStart, int32_t windowEnd);
// "radiometric_cal.json": the LED levels and the dark values of the centre pixel P / 2.
std::string RadiometricCalJson(int32_t pixels, int32_t windowStart, int32_t windowEnd,
                               const std::vector<uint16_t>& darkFrame, const std::vector<RadiometricTable>& tables);
// "R", "G", "B", "IR" for LEDs 0 to 3, "LED" and the number otherwise.
std::string RadiometricLedKey(int32_t ledNumber);

// The bytes of "radiometric_cal.bin". Throws std::invalid_argument when the dark frame holds fewer than P
// pixels or a table does not hold levels x P x 3 values.
std::vector<uint8_t> RadiometricCalBytes(int32_t pixels, int32_t windowStart, int32_t windowEnd,
                                         const std::vector<uint16_t>& darkFrame,
                                         const std::vector<RadiometricTable>& tables);

// What the replay takes from "radiometric_cal.bin".
struct RadiometricCalInfo {
  int32_t HeaderPixels = 0;
  int32_t LedCount = 0;
};

// Reads "radiometric_cal.bin", sizing every pixel dimension by `pixels` (the reader's own window, not the
// header's). The dark triplets go into `darkFrame` as soon as they are read, so they survive a later failure.
// Throws std::runtime_error: "Bad magic: 0x4E4F5045", "Unsupported version: 1", or a truncated-file or size text.
RadiometricCalInfo ReadRadiometricCal(const std::string& path, int32_t pixels, std::vector<uint16_t>& darkFrame);
