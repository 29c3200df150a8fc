// The streaming full-roll correction against the file traffic it cannot avoid: reading the roll twice and writing
// a roll of the same size once, all through the page cache (the roll is read once before timing). Prints the times
// and the ratio. Target: ratio <= 1.5.
//
//   imaging_streaming_correction [--mb M] [--width W] [--dir D] [--film F] [--rounds N]
//   (default 1400 MB, 3000 px, the system's temporary folder, colour negative, 3 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/path_text.h"
#include "imaging/file_stream.h"
#include "imaging/streaming_correction.h"
#include "imaging/streaming_tiff_writer.h"

namespace {

constexpr size_t kBuffer = 131072;

struct Discard final : TextWriter {
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the file front to back in rows through a 128 KiB buffer, as the correction does; returns a checksum so the
// reads cannot be dropped.
uint64_t ReadThrough(const std::string& path, size_t rowBytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::setvbuf(file, nullptr, _IOFBF, kBuffer);
  std::vector<uint8_t> row(rowBytes);
  uint64_t sum = 0;
  while (std::fread(row.data(), 1, row.size(), file) == row.size()) sum += row[row.size() / 2];
  std::fclose(file);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = 1400;
  int width = 3000, film = 1, rounds = 3;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) megabytes = std::atoll(argv[i + 1]);
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--film")) film = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
  }
  Console::SetOut(std::make_shared<Discard>());
  const size_t rowBytes = static_cast<size_t>(width) * 6;
  const int height = static_cast<int>(megabytes * 1000000 / static_cast<int64_t>(rowBytes));
  const std::string input = PathToUtf8(dir / "bench_fullroll.tif");
  const std::string output = PathToUtf8(dir / "bench_fullroll-corrected.tif");
  const std::string copy = PathToUtf8(dir / "bench_fullroll-copy.tif");

  // A scan-like roll: slow gradients along and across the film with a little noise.
  {
    StreamingTiffWriter writer(std::make_unique<FileStream>(input, FileOpenMode::CreateReadWrite, kBuffer), width, 3,
                               std::nullopt, false);
    std::vector<uint8_t> row(rowBytes);
    uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          noise = noise * 1664525u + 1013904223u;
          const uint32_t v = 6000 + (x * 11 + y / 7 + c * 3000) % 40000 + (noise >> 22);
          row[(static_cast<size_t>(x) * 3 + c) * 2] = static_cast<uint8_t>(v);
          row[(static_cast<size_t>(x) * 3 + c) * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
      writer.WriteRow(row);
    }
    writer.Finish();
  }
  ReadThrough(input, rowBytes);  // warm the cache

  // Alternating rounds, best of each: the page cache's writeback and the machine's other load hit both sides.
  uint64_t checksum = 0;
  double read = 1e30, write = 1e30, correct = 1e30;
  bool written = true;
  for (int round = 0; round < rounds; ++round) {
    read = std::min(read, Seconds([&] { checksum += ReadThrough(input, rowBytes); }));
    write = std::min(write, Seconds([&] {
      StreamingTiffWriter writer(std::make_unique<FileStream>(copy, FileOpenMode::CreateReadWrite, kBuffer), width, 3,
                                 std::nullopt, false);
      std::vector<uint8_t> row(rowBytes, 0x5A);
      for (int y = 0; y < height; ++y) writer.WriteRow(row);
      writer.Finish();
    }));
    std::filesystem::remove(PathFromUtf8(copy));
    correct = std::min(correct, Seconds([&] {
      written &= ColorCorrection::CorrectFromFileStreaming(input, output, width, height, 3, static_cast<FilmColor>(film));
    }));
    std::filesystem::remove(PathFromUtf8(output));
  }
  const double reference = 2 * read + write;
  std::printf("streaming correction of a %.0f MB roll (%dx%d, film %d): read %.2f s, write %.2f s, "
              "2 reads + 1 write %.2f s, correction %.2f s, ratio %.2f (%s)\n",
              static_cast<double>(rowBytes) * height / 1e6, width, height, film, read, write, reference, correct,
              correct / reference, correct / reference <= 1.5 ? "within 1.5" : "ABOVE 1.5");
  if (checksum == 0) std::printf("(empty roll)\n");
  std::filesystem::remove(PathFromUtf8(input));
  return written ? 0 : 1;
}
