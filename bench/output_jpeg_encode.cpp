// WriteJpeg16 (interleaving the planar frame, mirroring, encoding) against a bare encode of the same frame already
// interleaved, both through jpegli at quality 97 into a file. Prints the best time of each and the overhead ratio.
// Target: ratio <= 1.10.
//
//   output_jpeg_encode [--width W] [--height H] [--runs N] [--dir D]   (default 3000 x 2000, 7 runs, system temp)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "app/path_text.h"
#include "output/jpeg_writer.h"
#include "output/jpegli_encode.h"
#include "tests/imaging/planar_image.h"

namespace {

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int width = 3000, height = 2000, runs = 7;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  // A positive frame: smooth shapes with mild noise.
  PlanarImage frame(width, height);
  std::mt19937 random(1);
  std::uniform_int_distribution<int> noise(-300, 300);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double base = 30000 + 15000 * std::sin(x / 190.0) * std::cos(y / 270.0) + 8000 * ((x / 400 + y / 400) % 2);
      const double values[3] = {base * 1.2, base, base * 0.7 + 5000 * std::sin(y / 130.0)};
      for (int c = 0; c < 3; ++c) {
        frame.at(c, x, y) = static_cast<uint16_t>(std::clamp(values[c] + noise(random), 0.0, 65535.0));
      }
    }
  }
  std::vector<uint16_t> interleaved(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < frame.PlaneSize(); ++i) {
    for (int c = 0; c < 3; ++c) interleaved[i * 3 + c] = frame.samples[c * frame.PlaneSize() + i];
  }
  const std::filesystem::path barePath = dir / "bench_jpeg_bare.jpg";
  const std::filesystem::path writerPath = dir / "bench_jpeg_writer.jpg";
  const std::u16string bareWide = barePath.u16string();
  int failures = 0;
  // Alternating runs, best of each: the machine's other load hits both sides alike.
  double bare = 1e30, plain = 1e30, mirrored = 1e30;
  for (int run = 0; run < runs; ++run) {
    bare = std::min(bare, Seconds([&] {
      failures += jpegli_encode_16bit(interleaved.data(), width, height, 97, bareWide.c_str()) != 0;
    }));
    plain = std::min(plain, Seconds([&] {
      JpegWriter::WriteJpeg16(PathToUtf8(writerPath), frame.samples.data(), width, height, false, 97, false, 0);
    }));
    mirrored = std::min(mirrored, Seconds([&] {
      JpegWriter::WriteJpeg16(PathToUtf8(writerPath), frame.samples.data(), width, height, true, 97, true, 0);
    }));
  }
  for (const auto& [name, seconds] : {std::pair{"as scanned", plain}, std::pair{"both mirrors", mirrored}}) {
    const double ratio = seconds / bare;
    std::printf("jpeg %dx%d q97: bare encode %.1f ms, WriteJpeg16 %-12s %.1f ms, overhead ratio %.3f (%s)\n", width,
                height, bare * 1e3, name, seconds * 1e3, ratio, ratio <= 1.10 ? "within 1.10" : "ABOVE 1.10");
  }
  std::error_code ignored;
  std::filesystem::remove(barePath, ignored);
  std::filesystem::remove(writerPath, ignored);
  return failures ? 1 : 0;
}
