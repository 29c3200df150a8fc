// Edge cleanup reads only the rows near the two ends, so its time must not grow with the roll: a 100 MB and a
// 1.5 GB RGB roll (holes in the middle, real leader and trailer rows) are cleaned within 20 % of each other.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/file_stream.h"
#include "bench/bench_support.h"
#include "imaging/full_roll_tiff.h"
#include "output/edge_cleanup.h"

namespace {

constexpr uint32_t kWidth = 2000;
constexpr int64_t kRowBytes = int64_t{kWidth} * 6;

std::vector<char> Row(uint16_t r, uint16_t g, uint16_t b) {
  std::vector<char> row(static_cast<size_t>(kRowBytes));
  for (uint32_t x = 0; x < kWidth; ++x) {
    const uint16_t v[3] = {r, g, b};
    for (int s = 0; s < 3; ++s) {
      row[(x * 3 + s) * 2] = static_cast<char>(v[s] & 0xFF);
      row[(x * 3 + s) * 2 + 1] = static_cast<char>(v[s] >> 8);
    }
  }
  return row;
}

// Writes (or rewrites) the roll's ends: 120 leader rows, image rows around them, 80 trailer rows; the middle of a
// new file stays a hole.
void WriteEnds(const std::string& path, uint32_t rows, bool create) {
  FileStream file(path, create ? FileOpenMode::CreateReadWrite : FileOpenMode::OpenReadWrite, 131072);
  const std::vector<char> bright = Row(52000, 52000, 52000), image = Row(20000, 18000, 16000);
  const auto put = [&](uint32_t y, const std::vector<char>& row) {
    file.seekp(static_cast<std::streamoff>(kFullRollDataOffset + y * kRowBytes));
    file.write(row.data(), kRowBytes);
  };
  for (uint32_t y = 0; y < 600; ++y) put(y, y < 120 ? bright : image);
  for (uint32_t y = rows - 1100; y < rows; ++y) put(y, y >= rows - 80 ? bright : image);
  if (create) {
    file.seekp(0);
    WriteFullRollHeaderArea(file);
    const uint64_t directory = kFullRollDataOffset + uint64_t{rows} * kRowBytes;
    file.seekp(static_cast<std::streamoff>(directory));
    FullRollLayout layout;
    layout.width = kWidth;
    layout.rows = rows;
    FinishFullRollTiff(file, directory, layout);
  }
  file.Close();
}

double Clean(const Bench::Folder& folder, const char* name, int64_t bytes, int repeats) {
  const std::string path = folder.File(name);
  const uint32_t rows = static_cast<uint32_t>(bytes / kRowBytes);
  WriteEnds(path, rows, true);
  return Bench::MedianSeconds(repeats, [&] { WriteEnds(path, rows, false); },
                              [&] { EdgeCleanup::CleanupEdges(path); });
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = Bench::IsSmoke(argc, argv) ? 5 : 41;
  Bench::Folder folder("bench-edge-cleanup");
  std::optional<Bench::QuietConsole> quiet(std::in_place);
  const double small = Clean(folder, "small.tif", 100'000'000, repeats);
  const double large = Clean(folder, "large.tif", 1'500'000'000, repeats);
  quiet.reset();
  std::printf("CleanupEdges: 100 MB roll %.2f ms, 1.5 GB roll %.2f ms (median of %d)\n", small * 1e3, large * 1e3,
              repeats);
  // Within 20 % of each other, whichever is the slower.
  Bench::Report("edge cleanup, faster / slower of the two rolls", std::min(small, large) / std::max(small, large),
                0.8, large, small);
  return 0;
}
