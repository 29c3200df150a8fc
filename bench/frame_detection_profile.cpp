// ColumnProfile::Extract over a full roll on disk against one warm sequential read of the same file. The roll is
// written at start in the scan-order layout of the program's full-roll files (one scan line per TIFF row,
// little-endian, 16-bit): a 36-frame roll of 110,000 lines of 2000 pixels, RGB (1.3 GB) and RGBI (1.8 GB).
// Target: Extract within twice the read.
//   frame_detection_profile [--smoke]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/file.h"
#include "bench/bench_support.h"
#include "frame_detection/column_profile.h"
#include "imaging/scan_order_strip_source.h"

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
  const File file = File::Open(path, FileOpenMode::OpenRead);
  std::vector<uint8_t> buffer(4u << 20);
  uint64_t sum = 0;
  for (uint64_t at = 0; at < file.Size(); at += buffer.size()) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.Size() - at));
    file.ReadAt(at, buffer.data(), size);
    sum += buffer[size / 2];
  }
  return sum;
}

void Measure(int lines, int pixels, int samples, int repeats) {
  const Bench::Folder folder("frame-detection-profile");
  const std::string path = folder.File("fullroll-bench.tif");
  WriteRoll(path, lines, pixels, samples);
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  volatile uint64_t sink = ReadWholeFile(path);  // warm the page cache
  const double readSeconds = Bench::BestSeconds(repeats, [] {}, [&] { sink = sink + ReadWholeFile(path); });
  const double extractSeconds = Bench::BestSeconds(repeats, [] {}, [&] {
    const FrameDetect::ScanOrderStripSource source(path);
    const FrameDetect::ProfileData profile = FrameDetect::ColumnProfile::Extract(source, false);
    sink = sink + static_cast<uint64_t>(profile.meanBrightness[profile.ColumnCount() / 2]);
  });
  std::printf("%d lines of %d pixels x %d samples (%.0f MB, best of %d): read %.0f MB/s, Extract %.0f MB/s\n", lines,
              pixels, samples, megabytes, repeats, megabytes / readSeconds, megabytes / extractSeconds);
  // Read time over Extract time: at least 0.5 means Extract takes at most twice the read.
  Bench::Report(std::string("Extract vs warm sequential read, ") + (samples == 3 ? "RGB" : "RGBI"),
                readSeconds / extractSeconds, 0.5, extractSeconds, readSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (Bench::IsSmoke(argc, argv)) {
    Measure(6000, 500, 4, 1);
    return 0;
  }
  Measure(110000, 2000, 3, 3);
  Measure(110000, 2000, 4, 3);
  return 0;
}
