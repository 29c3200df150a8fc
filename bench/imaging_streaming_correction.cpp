// The streaming full-roll correction against the file traffic it cannot avoid: reading the roll twice and writing
// a roll of the same size once, all through the page cache (the roll is read once before timing). A 1.4 GB roll
// 3000 pixels wide ("--smoke": 30 MB). Target: at most 1.5 times that traffic, a speed ratio of at least 1 / 1.5.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "bench/bench_support.h"
#include "imaging/streaming_correction.h"
#include "imaging/streaming_tiff_writer.h"

namespace {

constexpr int32_t kWidth = 3000;
constexpr size_t kRowBytes = kWidth * 6;

// Reads the file front to back in rows through a 128 KiB buffer, as the correction does; returns a checksum so the
// reads cannot be dropped.
uint64_t ReadThrough(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::setvbuf(file, nullptr, _IOFBF, StreamingTiffWriter::kBufferSize);
  std::vector<uint8_t> row(kRowBytes);
  uint64_t sum = 0;
  while (std::fread(row.data(), 1, row.size(), file) == row.size()) sum += row[row.size() / 2];
  std::fclose(file);
  return sum;
}

std::unique_ptr<StreamingTiffWriter> Open(const std::string& path) {
  return std::make_unique<StreamingTiffWriter>(
      std::make_unique<FileStream>(path, FileOpenMode::CreateReadWrite, StreamingTiffWriter::kBufferSize), kWidth, 3,
      std::nullopt, false);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int64_t rollBytes = smoke ? 30'000'000 : 1'400'000'000;
  const int repeats = smoke ? 1 : 3;
  const int32_t height = static_cast<int32_t>(rollBytes / static_cast<int64_t>(kRowBytes));
  Bench::Folder rollFolder("bench-streaming-correction-roll");
  Bench::Folder outputFolder("bench-streaming-correction-out");
  Bench::QuietConsole quiet;
  const std::string input = rollFolder.File("fullroll.tif");

  // A scan-like roll: slow gradients along and across the film with a little noise.
  {
    auto writer = Open(input);
    std::vector<uint8_t> row(kRowBytes);
    uint32_t noise = 1;
    for (int32_t y = 0; y < height; ++y) {
      for (size_t i = 0; i < kWidth * 3; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const uint32_t v = 6000 + (static_cast<uint32_t>(i / 3) * 11 + y / 7 + (i % 3) * 3000) % 40000 + (noise >> 22);
        row[2 * i] = static_cast<uint8_t>(v);
        row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      writer->WriteRow(row);
    }
    writer->Finish();
    writer->Dispose();
  }
  uint64_t checksum = ReadThrough(input);  // warm the cache

  // Alternating rounds, best of each: writeback and the machine's other load hit both sides.
  double read = 1e30, write = 1e30, correct = 1e30;
  bool written = true;
  const auto reset = [&] { outputFolder.Reset(); };
  for (int round = 0; round < repeats; ++round) {
    read = std::min(read, Bench::BestSeconds(1, nullptr, [&] { checksum += ReadThrough(input); }));
    write = std::min(write, Bench::BestSeconds(1, reset, [&] {
      auto writer = Open(outputFolder.File("copy.tif"));
      const std::vector<uint8_t> row(kRowBytes, 0x5A);
      for (int32_t y = 0; y < height; ++y) writer->WriteRow(row);
      writer->Finish();
      writer->Dispose();
    }));
    correct = std::min(correct, Bench::BestSeconds(1, reset, [&] {
      written &= ColorCorrection::CorrectFromFileStreaming(input, outputFolder.File("fullroll-corrected.tif"), kWidth,
                                                           height, 3, FilmColor::ColorNegative);
    }));
  }
  const double reference = 2 * read + write;
  std::printf("streaming correction of a %.0f MB roll (%dx%d, colour negative): read %.2f s, write %.2f s%s\n",
              static_cast<double>(kRowBytes) * height / 1e6, kWidth, height, read, write,
              checksum == 0 ? " (empty)" : "");
  Bench::Report("streaming correction vs 2 reads + 1 write", reference / correct, 1 / 1.5, correct, reference);
  return written ? 0 : 1;
}
