// Streaming full-roll writer against a plain buffered sequential write (fwrite through a 128 KiB buffer) of the
// same bytes: WriteRow of RGB scan lines, and WriteRgbiRowToBoth of RGBI lines into the scan's pair of files.
// Full run: a 1.5 GB pair; "--smoke": 30 MB.
#include <cstdio>
#include <memory>
#include <vector>

#include "base/file_stream.h"
#include "bench/bench_support.h"
#include "imaging/streaming_tiff_writer.h"

namespace {

constexpr int32_t kWidth = 2000;  // 12 KB RGB and 16 KB RGBI lines, as the F135 delivers them

// Fills a line with the low byte of i * 131 + seed, so the two seeds give different lines; for
// example i = 2, seed 1 gives 263, stored as 7.
std::vector<uint8_t> Line(size_t bytes, int seed) {
  std::vector<uint8_t> line(bytes);
  for (size_t i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(i * 131 + seed);
  return line;
}

// Baseline writer: the same line written `rows` times through a stdio buffer the size of the
// streaming writer's, so both sides buffer alike.
void PlainWrite(const std::string& path, const std::vector<uint8_t>& line, int64_t rows) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::setvbuf(file, nullptr, _IOFBF, StreamingTiffWriter::kBufferSize);
  for (int64_t y = 0; y < rows; ++y) std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

// `samples` is 3 for RGB lines; the FileStream gets the writer's buffer size, as PlainWrite's file
// does.
std::unique_ptr<StreamingTiffWriter> Open(const std::string& path, int samples) {
  return std::make_unique<StreamingTiffWriter>(
      std::make_unique<FileStream>(path, FileOpenMode::CreateReadWrite, StreamingTiffWriter::kBufferSize), kWidth,
      samples, ImageMetadata{"{}", "Pakon", "F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"}, false);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int64_t pairBytes = smoke ? 30'000'000 : 1'500'000'000;
  const int repeats = smoke ? 1 : 3;
  Bench::Folder folder("bench-streaming-tiff");
  const std::vector<uint8_t> rgbi = Line(size_t(kWidth) * 8, 1);
  const std::vector<uint8_t> rgb = Line(size_t(kWidth) * 6, 2);
  // A pair row costs one RGBI and one RGB line, 16000 + 12000 bytes; the full run gets 1.5e9 /
  // 28000 = 53571 rows, slightly under pairBytes after truncation.
  const int64_t pairRows = pairBytes / int64_t(rgbi.size() + rgb.size());
  const int64_t rgbRows = pairBytes / int64_t(rgb.size());
  // Empties the folder before every timed run, so each run creates its files anew rather than
  // overwriting the previous run's.
  const auto reset = [&] { folder.Reset(); };

  const double plainRgb =
      Bench::BestSeconds(repeats, reset, [&] { PlainWrite(folder.File("plain.bin"), rgb, rgbRows); });
  const double writeRow = Bench::BestSeconds(repeats, reset, [&] {
    auto writer = Open(folder.File("rgb.tif"), 3);
    for (int64_t y = 0; y < rgbRows; ++y) writer->WriteRow(rgb);
    // Finish and then Dispose, the order every writer in these benchmarks uses.
    writer->Finish();
    writer->Dispose();
  });
  std::printf("WriteRow: %lld lines of %zu bytes (%.0f MB)\n", static_cast<long long>(rgbRows), rgb.size(),
              rgbRows * double(rgb.size()) / 1e6);
  // A target ratio of 0.9 lets the writer take up to about 1.11 times the plain write's time.
  Bench::Report("WriteRow vs buffered sequential write", plainRgb / writeRow, 0.9, writeRow, plainRgb);

  const double plainPair = Bench::BestSeconds(repeats, reset, [&] {
    std::FILE* a = std::fopen(folder.File("plain-rgbi.bin").c_str(), "wb");
    std::FILE* b = std::fopen(folder.File("plain-rgb.bin").c_str(), "wb");
    std::setvbuf(a, nullptr, _IOFBF, StreamingTiffWriter::kBufferSize);
    std::setvbuf(b, nullptr, _IOFBF, StreamingTiffWriter::kBufferSize);
    // One line to each file per row, matching the order in which the pair writer fills its two
    // files.
    for (int64_t y = 0; y < pairRows; ++y) {
      std::fwrite(rgbi.data(), 1, rgbi.size(), a);
      std::fwrite(rgb.data(), 1, rgb.size(), b);
    }
    std::fclose(a);
    std::fclose(b);
  });
  const double both = Bench::BestSeconds(repeats, reset, [&] {
    auto [rgbiWriter, rgbWriter] = StreamingTiffWriter::CreateDualWriters(
        folder.Path().string(), "bench", kWidth,
        ImageMetadata{"{}", "Pakon", "F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"});
    for (int64_t y = 0; y < pairRows; ++y) {
      // Only the RGBI line is passed in, so the RGB file's line is produced inside the call; the
      // plain side skips that by writing the ready rgb line.
      StreamingTiffWriter::WriteRgbiRowToBoth(*rgbiWriter, *rgbWriter, rgbi, kWidth);
    }
    rgbiWriter->Finish();
    rgbWriter->Finish();
    rgbiWriter->Dispose();
    rgbWriter->Dispose();
  });
  std::printf("WriteRgbiRowToBoth: %lld lines into a %.0f MB pair\n", static_cast<long long>(pairRows),
              pairRows * double(rgbi.size() + rgb.size()) / 1e6);
  Bench::Report("WriteRgbiRowToBoth vs buffered sequential write", plainPair / both, 0.9, both, plainPair);
  return 0;
}
