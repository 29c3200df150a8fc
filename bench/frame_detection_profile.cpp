// ColumnProfile::Extract over a full roll on disk against one warm sequential read of the same file. The roll is
// written at start in the scan-order layout of the program's full-roll files (one scan line per TIFF row,
// little-endian, 16-bit RGB or RGBI). Target: Extract within twice the read.
//   frame_detection_profile [scan lines] [pixels per line] [samples per pixel] [repeats] [folder]
// Full run: the defaults (a 36-frame roll, 110,000 lines of 2000 pixels, 1.3 GB for RGB).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/byte_writers.h"
#include "bench/bench_timing.h"
#include "frame_detection/column_profile.h"
#include "frame_detection/read_only_file.h"
#include "frame_detection/scan_order_strip_source.h"

namespace {

// One classic little-endian TIFF: header, directory, then the pixel data from dataOffset.
void WriteRoll(const std::string& path, int lines, int pixels, int samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  constexpr uint32_t kDirectory = 8;
  constexpr uint32_t kExternal = 256;  // BitsPerSample values
  constexpr uint32_t kData = 4096;
  const uint64_t rowBytes = static_cast<uint64_t>(pixels) * samples * 2;
  out.write("II", 2);
  WriteU16LE(out, 42);
  WriteU32LE(out, kDirectory);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {
      {256, 4, 1, static_cast<uint32_t>(pixels)},
      {257, 4, 1, static_cast<uint32_t>(lines)},
      {258, 3, static_cast<uint32_t>(samples), kExternal},
      {259, 3, 1, 1},
      {262, 3, 1, 2},
      {273, 4, 1, kData},
      {277, 3, 1, static_cast<uint32_t>(samples)},
      {278, 4, 1, static_cast<uint32_t>(lines)},
      {279, 4, 1, static_cast<uint32_t>(rowBytes * static_cast<uint64_t>(lines))},
  };
  WriteU16LE(out, std::size(entries));
  for (const Entry& e : entries) {
    WriteU16LE(out, e.tag);
    WriteU16LE(out, e.type);
    WriteU32LE(out, e.count);
    WriteU32LE(out, e.value);
  }
  WriteU32LE(out, 0);
  out.seekp(kExternal);
  for (int s = 0; s < samples; ++s) WriteU16LE(out, 16);
  out.seekp(kData);

  // Film base with darker frames every 3000 lines and a little texture; the content does not change the speed.
  std::vector<uint16_t> row(static_cast<size_t>(pixels) * samples);
  uint32_t state = 1;
  for (int line = 0; line < lines; ++line) {
    const bool gap = line % 3000 >= 2800;
    for (size_t i = 0; i < row.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      row[i] = static_cast<uint16_t>((gap ? 15000 : 6000) + (state >> 22));
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(rowBytes));
  }
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

uint64_t ReadWholeFile(const std::string& path) {
  const auto file = FrameDetect::ReadOnlyFile::Open(path);
  std::vector<uint8_t> buffer(4u << 20);
  uint64_t sum = 0;
  for (uint64_t at = 0; at < file->Size(); at += buffer.size()) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file->Size() - at));
    file->ReadAt(at, buffer.data(), size);
    sum += buffer[size / 2];
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 110000;
  const int pixels = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 3;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  const std::filesystem::path folder =
      argc > 5 ? std::filesystem::path(argv[5]) : std::filesystem::temp_directory_path();
  const std::string path = (folder / ("profile-bench-" + std::to_string(lines) + "x" + std::to_string(pixels) + "x" +
                                      std::to_string(samples) + ".tif"))
                               .string();

  WriteRoll(path, lines, pixels, samples);
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  volatile uint64_t sink = ReadWholeFile(path);  // warm the page cache
  const double readSeconds = BestSeconds(repeats, [&] { sink = sink + ReadWholeFile(path); });
  double total = 0;
  const double extractSeconds = BestSeconds(repeats, [&] {
    const FrameDetect::ScanOrderStripSource source(path);
    const FrameDetect::ProfileData profile = FrameDetect::ColumnProfile::Extract(source, false);
    total += profile.meanBrightness[profile.ColumnCount() / 2];
  });
  std::filesystem::remove(path);

  const double ratio = extractSeconds / readSeconds;
  std::printf("Extract on a %d-line roll of %d pixels x %d samples (%.0f MB, best of %d)\n", lines, pixels, samples,
              megabytes, repeats);
  std::printf("  warm sequential read  %8.3f s  %7.0f MB/s\n", readSeconds, megabytes / readSeconds);
  std::printf("  ColumnProfile::Extract %7.3f s  %7.0f MB/s\n", extractSeconds, megabytes / extractSeconds);
  std::printf("  ratio                 %8.2f  (target <= 2.00: %s)\n", ratio, ratio <= 2.0 ? "met" : "NOT met");
  return total > 0 ? 0 : 1;
}
