// WriteJpeg16 (planar frame, interleaved row by row, mirrored or not) against a bare jpegli encode of the same
// frame already interleaved, both at quality 97 into a file: 3000 x 2000 ("--smoke": 800 x 600). Target: at most
// 10% overhead, that is a speed ratio of at least 1 / 1.1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "output/jpeg_writer.h"
#include "output/jpegli_encode.h"
#include "tests/imaging/planar_image.h"

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int width = smoke ? 800 : 3000, height = smoke ? 600 : 2000, repeats = smoke ? 2 : 7;
  Bench::Folder folder("bench-jpeg");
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
  std::vector<uint16_t> interleaved(frame.PlaneSize() * 3);
  for (size_t i = 0; i < frame.PlaneSize(); ++i) {
    for (int c = 0; c < 3; ++c) interleaved[i * 3 + c] = frame.samples[c * frame.PlaneSize() + i];
  }
  const std::u16string barePath = std::filesystem::path(folder.File("bare.jpg")).u16string();
  const std::string writerPath = folder.File("writer.jpg");
  int failures = 0;
  // Alternating rounds, best of each: the machine's other load hits all three alike.
  double bare = 1e30, plain = 1e30, mirrored = 1e30;
  for (int round = 0; round < repeats; ++round) {
    bare = std::min(bare, Bench::BestSeconds(1, nullptr, [&] {
      failures += jpegli_encode_16bit(interleaved.data(), width, height, 97, barePath.c_str()) != 0;
    }));
    plain = std::min(plain, Bench::BestSeconds(1, nullptr, [&] {
      JpegWriter::WriteJpeg16(writerPath, frame.samples.data(), width, height, false, 97, false, 0);
    }));
    mirrored = std::min(mirrored, Bench::BestSeconds(1, nullptr, [&] {
      JpegWriter::WriteJpeg16(writerPath, frame.samples.data(), width, height, true, 97, true, 0);
    }));
  }
  std::printf("jpeg %dx%d at quality 97\n", width, height);
  Bench::Report("WriteJpeg16 vs bare encode", bare / plain, 1 / 1.1, plain, bare);
  Bench::Report("WriteJpeg16, both mirrors, vs bare encode", bare / mirrored, 1 / 1.1, mirrored, bare);
  return failures ? 1 : 0;
}
