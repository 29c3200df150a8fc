// Helpers shared by the capture tests: a temporary folder that is the log directory, and
// synthetic raw readouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/log_directory.h"
#include "base/path_text.h"
#include "scanner/ccd_pipeline.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace capture_test {

// A fresh temporary folder that is also the log directory while it lives.
class TempFolder {
 public:
  TempFolder() {
    LogDirectory::ResetForTest();
    LogDirectory::InitFrom({{folder_.Path(), "temp"}});
  }
  ~TempFolder() { LogDirectory::ResetForTest(); }
  const std::filesystem::path& Path() const { return folder_.Dir(); }
  std::string File(const std::string& name) const { return folder_.File(name); }
  std::string LogFile(const std::string& name) const { return LogDirectory::Path() + "/" + name; }

 private:
  TestSupport::TempFolder folder_{"capture"};  // ASCII: some tests open its files through narrow paths
};

// Standard output of a shell command; " (exit status N)" is appended when it did not end with 0.
inline std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(could not run)";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) output += " (exit status " + std::to_string(status) + ")";
  return output;
}

// A synthetic roll with its raw recording, made by tools/synth-roll (its path in $SYNTH_ROLL) into `folder` with
// the scan-order TIFF and the raw files; `options` pick seed, camera, frames, leader, trailer and air. False when
// the tool is not set or failed.
inline bool MakeSynthRoll(const TempFolder& folder, const std::string& options) {
  const char* tool = std::getenv("SYNTH_ROLL");
  if (tool == nullptr) return false;
  const std::string command = std::string("\"") + tool + "\" --out \"" + PathToUtf8(folder.Path()) + "\" " + options +
                              " --difficulty easy --raw --layouts scan-rgb --threads 2 > /dev/null";
  return std::system(command.c_str()) == 0;
}

inline void PutWord(std::vector<uint8_t>& bytes, size_t word, uint16_t value) {
  bytes[2 * word] = static_cast<uint8_t>(value);
  bytes[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t GetWord(const std::vector<uint8_t>& bytes, size_t word) {
  return static_cast<uint16_t>(bytes[2 * word] | (bytes[2 * word + 1] << 8));
}

// One raw readout of `pixels` pixels with constant green, blue, red and infrared samples.
inline std::vector<uint8_t> FlatReadout(int32_t pixels, uint16_t g, uint16_t b, uint16_t r, uint16_t ir) {
  std::vector<uint8_t> readout(static_cast<size_t>(pixels) * 8);
  for (int32_t p = 0; p < pixels; ++p) {
    PutWord(readout, 3 * p, g);
    PutWord(readout, 3 * p + 1, b);
    PutWord(readout, 3 * p + 2, r);
    PutWord(readout, 3 * pixels + p, ir);
  }
  return readout;
}

// A scanner byte stream: `prefix` stale bytes, then readouts with constant colour samples (g, b, r) before readout
// `filmFrom` and `filmLevel` in every colour from it on. The infrared samples carry a pattern of low values unique to
// each readout, so that every delivered readout can be found in the stream again whatever its alignment.
inline std::vector<uint8_t> ScannerStream(int readouts, int64_t prefix, uint16_t g, uint16_t b, uint16_t r,
                                          int filmFrom = 1 << 30, uint16_t filmLevel = 0) {
  std::vector<uint8_t> stream(static_cast<size_t>(prefix), 0x22);
  constexpr int32_t kPixels = 2000;
  for (int k = 0; k < readouts; ++k) {
    std::vector<uint8_t> readout =
        k < filmFrom ? FlatReadout(kPixels, g, b, r, 0) : FlatReadout(kPixels, filmLevel, filmLevel, filmLevel, 0);
    for (int p = 0; p < kPixels; ++p) {
      PutWord(readout, 3 * kPixels + p, static_cast<uint16_t>(1000 + (k * 7919 + p * 31) % 251));
    }
    stream.insert(stream.end(), readout.begin(), readout.end());
  }
  return stream;
}

// A raw roll as the scanner sees it: leader (air), film, trailer (air), each readout of default width with noise
// so that lines differ. Film readouts have a red level far below half the air level.
struct RawRoll {
  int32_t pixels = 2000;
  int32_t leaderReadouts = 40;
  int32_t filmReadouts = 100;
  int32_t trailerReadouts = 520;
  uint16_t airRed = 45000;
  uint16_t filmRed = 9000;
  uint32_t seed = 1;

  int32_t Readouts() const { return leaderReadouts + filmReadouts + trailerReadouts; }

  std::vector<uint8_t> Bytes() const {
    std::mt19937 random(seed);
    std::vector<uint8_t> all;
    all.reserve(static_cast<size_t>(Readouts()) * pixels * 8);
    for (int32_t k = 0; k < Readouts(); ++k) {
      const bool film = k >= leaderReadouts && k < leaderReadouts + filmReadouts;
      const uint16_t red = film ? filmRed : airRed;
      std::vector<uint8_t> readout = FlatReadout(pixels, red - 2000, red - 4000, red, 1200);
      for (size_t w = 0; w < static_cast<size_t>(pixels) * 4; ++w) {
        PutWord(readout, w, static_cast<uint16_t>(GetWord(readout, w) + random() % 64));
      }
      all.insert(all.end(), readout.begin(), readout.end());
    }
    return all;
  }
};

}  // namespace capture_test
