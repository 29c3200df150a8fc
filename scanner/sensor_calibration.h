// What the user-mode driver holds after a calibration, and what the raw-readout recorder saves beside a raw dump.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// One LED's radiometric response: for each level, for each pixel, the green, blue and red values.
struct RadiometricTable {
  int32_t LedNumber = 0;  // 0 red, 1 green, 2 blue, 3 infrared; others allowed
  std::vector<int32_t> Levels;
  std::vector<uint16_t> Table;  // Levels.size() x P x 3
};

struct SensorCalibration {
  // P x 3 samples, G, B, R per pixel: the mean of readouts taken with the LEDs off.
  std::optional<std::vector<uint16_t>> DarkFrame;
  // FlatCount image transfers of 16384 bytes taken with the LEDs on and the film standing still.
  std::vector<uint8_t> FlatFrames;
  int32_t FlatCount = 0;
  // Per-LED tables; this program's own calibration never makes any.
  std::optional<std::vector<RadiometricTable>> RadiometricTables;
};
