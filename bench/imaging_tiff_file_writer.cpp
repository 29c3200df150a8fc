// Whole-image writer (a per-frame TIFF through TiffSaver: planar planes in, interleaved rows out) against a
// plain fwrite of the finished 36 MB of pixel data through the same 64 KiB buffer.
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "output/tiff_saver.h"

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int repeats = smoke ? 2 : 10;
  const int32_t width = 3000, height = 2000;  // 36 MB of 16-bit RGB
  Bench::Folder folder("bench-tiff-file-writer");
  std::vector<uint16_t> planes(size_t(width) * height * 3);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  const std::vector<char> interleaved(planes.size() * 2, 7);
  const auto reset = [&] { folder.Reset(); };

  const double plain = Bench::BestSeconds(repeats, reset, [&] {
    std::FILE* file = std::fopen(folder.File("plain.bin").c_str(), "wb");
    std::setvbuf(file, nullptr, _IOFBF, 65536);
    std::fwrite(interleaved.data(), 1, interleaved.size(), file);
    std::fclose(file);
  });
  const double saver = Bench::BestSeconds(repeats, reset, [&] {
    TiffSaver::SaveTiff(folder.File("frame.tif"), planes.data(), width, height, false, 3, true, true, 0,
                        ImageMetadata{"{}", "Pakon", "F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"});
  });
  std::printf("TiffSaver::SaveTiff: %dx%d RGB, %.0f MB, both flips\n", width, height, interleaved.size() / 1e6);
  Bench::Report("whole-image writer vs plain fwrite", plain / saver, 0.8, saver, plain);
  return 0;
}
