// Helpers shared by the capture tests: a captured console, a temporary folder that is the log directory, and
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
#include <unistd.h>
#include <vector>

#include "app/console.h"
#include "app/log_directory.h"
#include "app/path_text.h"
#include "scanner/ccd_pipeline.h"

namespace capture_test {

// Collects every console line (Write pieces are kept apart from WriteLine lines); safe from any thread.
class CapturedLog final : public TextWriter {
 public:
  void WriteLine(std::string_view text) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.emplace_back(text);
  }
  void Write(std::string_view text) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.emplace_back(text);
  }
  void Flush() override {}

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  bool Contains(const std::string& line) const {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  std::vector<std::string> StartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& l : Lines()) {
      if (l.rfind(prefix, 0) == 0) found.push_back(l);
    }
    return found;
  }
  size_t CountStartingWith(const std::string& prefix) const { return StartingWith(prefix).size(); }
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// Installs a CapturedLog as standard output for the scope.
struct LogCapture {
  LogCapture() : log(std::make_shared<CapturedLog>()), previous(Console::SetOut(log)) {}
  ~LogCapture() { Console::SetOut(previous); }
  std::shared_ptr<CapturedLog> log;
  std::shared_ptr<TextWriter> previous;
};

// A fresh folder under the test temp dir, also made the log directory; removed at the end.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("norvale-capture-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    LogDirectory::ResetForTest();
    LogDirectory::InitFrom({{PathToUtf8(path_), "temp"}});
  }
  ~TempFolder() {
    LogDirectory::ResetForTest();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return PathToUtf8(path_ / name); }
  std::string LogFile(const std::string& name) const { return LogDirectory::Path() + "/" + name; }

 private:
  std::filesystem::path path_;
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
