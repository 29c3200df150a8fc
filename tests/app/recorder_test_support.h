// What the scan recorder's tests share: a host that records what the recorder tells the window, a driver that only
// names itself, lines made to order, the operator's preferences in a fake registry, a clock that the test moves,
// and full-roll files read back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/deverez_registry.h"
#include "app/scan_completion.h"
#include "app/scan_line_recorder.h"
#include "app/scan_recorder_host.h"
#include "app/tick_count.h"
#include "app/window_messages.h"
#include "base/byte_order.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "base/utc_time.h"
#include "imaging/streaming_tiff_writer.h"
#include "imaging/tiff_header.h"
#include "scanner/ccd_pipeline.h"
#include "tests/app/fake_registry.h"
#include "tests/scanner/stub_driver.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace RecorderTest {

// The recorder's tests raise the driver's events by calling the recorder's handlers themselves.
using NamedDriver = StubDriver;

struct Posted {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << "{0x" << std::hex << p.message << std::dec << ", " << p.wParam << ", " << p.lParam << "}";
}

// The window as the recorder sees it; safe from any thread.
class RecordingHost final : public PakonScan::IScanRecorderHost {
 public:
  RecordingHost() { PakonScan::SetScanRecorderHost(this); }
  ~RecordingHost() override { PakonScan::SetScanRecorderHost(nullptr); }

  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back({message, wParam, lParam});
    arrived_.notify_all();
  }
  void PostFilmDataArrived() override { ++filmDataArrived; }
  void ClearFilmMessage() override { ++filmMessageCleared; }
  int32_t FilmColor() override { return filmColor; }
  void ScanOpened() override { ++scansOpened; }
  bool ScanCancelled() override { return cancelled; }
  void SetFrameSave(bool pending, const std::optional<std::string>& fullrollPath) override {
    std::lock_guard<std::mutex> hold(lock_);
    framesPending = pending;
    lastFullroll = fullrollPath;
    ++frameSaves;
  }
  SensorCalibration* CalibrationOf(IScannerDriver&) override { return calibration; }
  bool CcdExperiments() override { return ccdExperiments; }
  bool PostScanCheck() override { return postScanCheck; }

  std::vector<Posted> Messages() const {
    std::lock_guard<std::mutex> hold(lock_);
    return posted_;
  }
  // Only the messages of one kind, in order.
  std::vector<Posted> Messages(uint32_t message) const {
    std::vector<Posted> found;
    for (const Posted& p : Messages()) {
      if (p.message == message) found.push_back(p);
    }
    return found;
  }
  // The messages that report the end of a scan, in order (steps, full roll done, save done).
  std::vector<Posted> EndOfScan() const {
    std::vector<Posted> found;
    for (const Posted& p : Messages()) {
      if (p.message == PakonScan::WM_FULLROLL_STEP || p.message == PakonScan::WM_FULLROLL_DONE ||
          p.message == PakonScan::WM_SAVE_DONE) {
        found.push_back(p);
      }
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.clear();
  }
  bool WaitFor(uint32_t message, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::unique_lock<std::mutex> hold(lock_);
    return arrived_.wait_for(hold, timeout, [&] {
      for (const Posted& p : posted_) {
        if (p.message == message) return true;
      }
      return false;
    });
  }

  std::atomic<int> filmDataArrived{0};
  std::atomic<int> filmMessageCleared{0};
  std::atomic<int> scansOpened{0};
  std::atomic<int32_t> filmColor{1};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> ccdExperiments{false};
  std::atomic<bool> postScanCheck{false};
  SensorCalibration* calibration = nullptr;
  bool framesPending = false;
  std::optional<std::string> lastFullroll;
  int frameSaves = 0;

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Posted> posted_;
};

// A line of `width` RGBI pixels: the same R, G, B in every pixel, and a pattern that makes each line unique.
inline std::vector<uint8_t> Line(int32_t width, uint16_t r, uint16_t g, uint16_t b, uint16_t tag = 0) {
  std::vector<uint8_t> line(static_cast<size_t>(width) * 8);
  for (int32_t p = 0; p < width; ++p) {
    uint8_t* pixel = line.data() + 8 * static_cast<size_t>(p);
    StoreU16LE(pixel, r);
    StoreU16LE(pixel + 2, g);
    StoreU16LE(pixel + 4, b);
    StoreU16LE(pixel + 6, static_cast<uint16_t>(tag + p));
  }
  return line;
}
inline std::vector<uint8_t> FilmLine(int32_t width, uint16_t tag) { return Line(width, 20000, 15000, 9000, tag); }
inline std::vector<uint8_t> AirLine(int32_t width, uint16_t tag) { return Line(width, 50000, 48000, 45000, tag); }
inline std::vector<uint8_t> DarkLine(int32_t width, uint16_t tag) { return Line(width, 40, 30, 20, tag); }

inline ScanLineEventArgs Args(std::vector<uint8_t> data, int32_t index = 0) {
  ScanLineEventArgs args;
  args.Data = std::move(data);
  args.StartLine = index;
  return args;
}

inline FilmEventArgs Event(FilmEventType type, int32_t brightness = 0, int32_t threshold = 0, int32_t packets = 0) {
  FilmEventArgs event;
  event.EventType = type;
  event.Brightness = brightness;
  event.Threshold = threshold;
  event.PacketCount = packets;
  return event;
}

// The program clock and tick, moved by the test.
inline std::atomic<int64_t> g_nowMs{0};
inline std::atomic<uint32_t> g_tick{0};
inline int64_t TestNow() { return g_nowMs.load(); }
inline uint32_t TestTick() { return g_tick.load(); }

// A full-roll file's pixels as our reader finds them (every tree; the native tests add independent tools).
struct FullRoll {
  int width = 0;
  int rows = 0;
  int samples = 0;
  std::string description;
  std::vector<uint8_t> pixels;  // rows x width x samples little-endian 16-bit samples
};

inline FullRoll ReadFullRoll(const std::string& path) {
  const FrameDetect::TiffHeader header = FrameDetect::ReadTiffHeader(path);
  FullRoll roll;
  roll.width = header.ImageWidth;
  roll.rows = header.ImageLength;
  roll.samples = header.SamplesPerPixel;
  roll.description = header.ImageDescription;
  roll.pixels.resize(static_cast<size_t>(roll.width) * roll.rows * roll.samples * 2);
  const File file = File::Open(path, FileOpenMode::OpenRead);
  if (!roll.pixels.empty()) file.ReadAt(static_cast<uint64_t>(header.DataOffset), roll.pixels.data(), roll.pixels.size());
  return roll;
}

// A small whole RGB full roll, rows along the film, that the frame save opens: a scan folder's roll whose frames
// can be saved.
inline void WriteReadableFullRoll(const std::string& path, int32_t width = 64, int32_t rows = 8) {
  StreamingTiffWriter writer(std::make_unique<std::ofstream>(PathFromUtf8(path), std::ios::binary), width, 3,
                             std::nullopt, false);
  const std::vector<uint8_t> row(static_cast<size_t>(width) * 6, 0x40);
  for (int32_t r = 0; r < rows; ++r) writer.WriteRow(row);
  writer.Finish();
}

// The row count (tag 257) straight from the directory of a little-endian classic or BigTIFF file: our reader
// refuses the empty image that a scan closed before its film leaves, which is still a whole TIFF.
inline int64_t TiffRows(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < 16 || bytes[0] != 'I' || bytes[1] != 'I') return -1;
  const bool big = LoadU16LE(bytes.data() + 2) == 43;
  auto u32 = [&](uint64_t at) { return at + 4 <= bytes.size() ? uint64_t{LoadU32LE(bytes.data() + at)} : 0; };
  auto u64 = [&](uint64_t at) { return at + 8 <= bytes.size() ? u32(at) | (u32(at + 4) << 32) : 0; };
  const uint64_t ifd = big ? u64(8) : u32(4);
  if (ifd == 0 || ifd + 8 > bytes.size()) return -1;
  const uint64_t count = big ? u64(ifd) : LoadU16LE(bytes.data() + ifd);
  const uint64_t entrySize = big ? 20 : 12;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = ifd + (big ? 8 : 2) + i * entrySize;
    if (entry + entrySize > bytes.size()) return -1;
    if (LoadU16LE(bytes.data() + entry) != 257) continue;
    const uint16_t type = LoadU16LE(bytes.data() + entry + 2);
    const uint64_t value = entry + (big ? 12 : 8);
    return type == 3 ? int64_t{LoadU16LE(bytes.data() + value)} : static_cast<int64_t>(u32(value));
  }
  return -1;
}

// The RGB form of RGBI lines, row after row: what the RGB full roll must hold.
inline std::vector<uint8_t> RgbOf(const std::vector<std::vector<uint8_t>>& lines) {
  std::vector<uint8_t> rgb;
  for (const std::vector<uint8_t>& line : lines) {
    for (size_t p = 0; p + 8 <= line.size(); p += 8) rgb.insert(rgb.end(), line.begin() + p, line.begin() + p + 6);
  }
  return rgb;
}
inline std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& lines) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& line : lines) all.insert(all.end(), line.begin(), line.end());
  return all;
}

// One recorder test: an output directory of its own in the preferences, the recording host, the program's clock at
// 2026-03-14 09:15:02 UTC, the tick at `tickStart`, and a recorder that has never seen a scan.
class RecorderTestBase : public ::testing::Test {
 protected:
  static constexpr int64_t kStartMs = 1773479702000;  // 2026-03-14 09:15:02 UTC

  void SetUp() override {
    g_nowMs = kStartMs;
    g_tick = tickStart;
    CutListWriter::SetClockForTest(&TestNow);
    PakonScan::SetTickCountForTest(&TestTick);
    CcdPipeline::ResetSettingsForTest();
    PakonScan::ResetScanRecorderForTest();
    output = folder.File("out");
    std::filesystem::create_directories(PathFromUtf8(output));
    registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", output);
    // Diagnostics files of developer mode go to the log folder: the test's own, never the working folder.
    std::filesystem::create_directories(PathFromUtf8(folder.File("logs")));
    LogDirectory::TryUse(folder.File("logs"), "temp");
  }
  void TearDown() override {
    PakonScan::ResetScanRecorderForTest();
    PakonScan::SetTickCountForTest(nullptr);
    CutListWriter::SetClockForTest(nullptr);
    CcdPipeline::ResetSettingsForTest();
    LogDirectory::ResetForTest();
  }

  void Switch(const char* name, bool on) { registry.PutDword(DeverezRegistry::kKeyPath, name, on ? 1 : 0); }
  // The stamp of a scan that starts at the clock's present time.
  static std::string Stamp() { return FormatUtc(g_nowMs.load(), "yyyy-MM-dd-HHmmss"); }
  std::string ScanFile(const std::string& stamp, const std::string& name) const {
    return PathToUtf8(PathFromUtf8(output) / PathFromUtf8(stamp) / PathFromUtf8(name));
  }

  void Feed(IScannerDriver& driver, const std::vector<uint8_t>& line) {
    PakonScan::HandleScanLine(driver, Args(line, lineIndex_++));
  }
  void Raise(IScannerDriver& driver, const FilmEventArgs& event) { PakonScan::HandleFilmEvent(driver, event); }

  uint32_t tickStart = 1000;
  TestSupport::TempFolder folder;
  FakeRegistry registry;
  RecordingHost host;
  TestSupport::ConsoleCapture console;
  std::string output;

 private:
  int32_t lineIndex_ = 0;
};

}  // namespace RecorderTest
