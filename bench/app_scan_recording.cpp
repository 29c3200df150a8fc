// The scan recorder on a scan of film lines (2000-pixel RGBI lines into the full-roll RGBI and RGB files) against a
// plain loop that fwrites the same pre-packed RGBI and RGB bytes to two files in the same folder, through the same
// 128 KiB buffers. Also the recorder's lines per second against the 2,500 readouts a second that USB 2.0 allows.
// Full run: 100,000 lines (2.8 GB); "--smoke": 5,000.
#include <cstdio>
#include <string>
#include <vector>

#include "app/deverez_registry.h"
#include "app/scan_completion.h"
#include "app/scan_line_recorder.h"
#include "app/scan_recorder_host.h"
#include "base/console.h"
#include "bench/bench_support.h"
#include "imaging/streaming_tiff_writer.h"
#include "tests/app/fake_registry.h"
#include "tests/scanner/stub_driver.h"

namespace {

constexpr int32_t kWidth = 2000;
constexpr double kUsbReadoutsPerSecond = 2500;

// Film everywhere: no sample reaches the air level, none is as low as the LEDs-off level.
std::vector<uint8_t> FilmLine(int seed) {
  std::vector<uint8_t> line(static_cast<size_t>(kWidth) * 8);
  for (size_t i = 0; i < line.size(); i += 2) {
    const uint16_t sample = static_cast<uint16_t>(1000 + (i * 131 + seed) % 30000);
    line[i] = static_cast<uint8_t>(sample);
    line[i + 1] = static_cast<uint8_t>(sample >> 8);
  }
  return line;
}

std::vector<uint8_t> RgbOf(const std::vector<uint8_t>& rgbi) {
  std::vector<uint8_t> rgb;
  for (size_t p = 0; p < rgbi.size(); p += 8) rgb.insert(rgb.end(), rgbi.begin() + p, rgbi.begin() + p + 6);
  return rgb;
}

// The whole-file steps after the scan are not part of the recording.
constexpr PakonScan::CompletionSteps kNoFileSteps{
    [](const std::string&) { return std::pair<int32_t, int32_t>(0, 0); },
    [](const std::string&, const std::string&, int32_t, int32_t, int32_t, FilmColor) { return false; }};

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int64_t lines = smoke ? 5000 : 100000;
  const int repeats = smoke ? 1 : 3;
  Bench::Folder folder("bench-scan-recorder");
  Bench::QuietConsole quiet;
  FakeRegistry registry;
  registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", folder.File("out"));
  registry.PutDword(DeverezRegistry::kKeyPath, "SaveFullrollPositive", 0);
  PakonScan::SetCompletionStepsForTest(&kNoFileSteps);

  std::vector<ScanLineEventArgs> film(4);
  for (size_t i = 0; i < film.size(); ++i) film[i].Data = FilmLine(static_cast<int>(i));
  std::vector<std::vector<uint8_t>> rgb;
  for (const ScanLineEventArgs& line : film) rgb.push_back(RgbOf(line.Data));
  const auto reset = [&] { folder.Reset(); };

  const double plain = Bench::BestSeconds(repeats, reset, [&] {
    std::FILE* a = std::fopen(folder.File("plain-rgbi.bin").c_str(), "wb");
    std::FILE* b = std::fopen(folder.File("plain-rgb.bin").c_str(), "wb");
    std::setvbuf(a, nullptr, _IOFBF, StreamingTiffWriter::kBufferSize);
    std::setvbuf(b, nullptr, _IOFBF, StreamingTiffWriter::kBufferSize);
    for (int64_t y = 0; y < lines; ++y) {
      std::fwrite(film[y % 4].Data.data(), 1, film[y % 4].Data.size(), a);
      std::fwrite(rgb[y % 4].data(), 1, rgb[y % 4].size(), b);
    }
    std::fclose(a);
    std::fclose(b);
  });

  StubDriver driver("ReplayDriver", kWidth);
  FilmEventArgs detected;
  detected.EventType = FilmEventType::FilmDetected;
  FilmEventArgs complete;
  complete.EventType = FilmEventType::ScanComplete;
  int scan = 0;
  const double recorder = Bench::BestSeconds(
      repeats,
      [&] {
        reset();
        PakonScan::ResetScanRecorderForTest();
        ++scan;
      },
      [&] {
        PakonScan::HandleScanLine(driver, film[0]);
        PakonScan::HandleFilmEvent(driver, detected);
        for (int64_t y = 1; y < lines; ++y) PakonScan::HandleScanLine(driver, film[y % 4]);
        PakonScan::HandleFilmEvent(driver, complete);
      });
  PakonScan::SetCompletionStepsForTest(nullptr);

  std::printf("Recorder: %lld lines of %d px (%.0f MB in two files), %d scans\n", static_cast<long long>(lines),
              kWidth, lines * double(film[0].Data.size() + rgb[0].size()) / 1e6, scan);
  Bench::Report("Recorder vs plain fwrite of the packed bytes", plain / recorder, 0.8, recorder, plain);
  const double perSecond = static_cast<double>(lines) / recorder;
  std::printf("Recorder: %.0f lines/s, %.1fx the USB 2.0 ceiling of %.0f readouts/s\n", perSecond,
              perSecond / kUsbReadoutsPerSecond, kUsbReadoutsPerSecond);
  return 0;
}
