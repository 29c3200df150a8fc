// The per-frame colour chain (film type, gray-world white balance, stretch to 16 bit) against the plain
// one-sample-at-a-time reference, on a scanned-frame-sized image. Prints the best time of each and their ratio;
// the optimised output must be bit-identical. Target: ratio >= 2.
//
//   imaging_color_chain [--width W] [--height H] [--runs N]     (default 3000 x 2000, 5 runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "imaging/film_conversion.h"
#include "imaging/white_balance.h"
#include "tests/imaging/color_reference.h"
#include "tests/imaging/planar_image.h"

namespace {

struct Discard final : TextWriter {
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

double BestSeconds(int runs, const std::vector<uint16_t>& input, std::vector<uint16_t>& work,
                   const std::function<void(uint16_t*)>& chain) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    work = input;
    const auto start = std::chrono::steady_clock::now();
    chain(work.data());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 3000, height = 2000, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
  }
  Console::SetOut(std::make_shared<Discard>());
  ColorCorrection::BuildDensityLut();

  int failures = 0;
  const struct {
    const char* name;
    FilmColor film;
  } kFilms[] = {{"negative", FilmColor::ColorNegative},
                {"reversal", FilmColor::ColorReversal},
                {"b&w", FilmColor::BW},
                {"b&w c-41", FilmColor::BWC41}};
  for (const auto& film : kFilms) {
    // The save pipeline hands the chain 16-bit scanner values shifted down to 14 bits.
    const PlanarImage image = MakeSceneImage(width, height, 0, 16383, 1);
    std::vector<uint16_t> reference, fast;
    const double referenceSeconds = BestSeconds(runs, image.samples, reference, [&](uint16_t* planes) {
      ColorReference::FrameChain(planes, width, height, static_cast<int>(film.film));
    });
    const double fastSeconds = BestSeconds(runs, image.samples, fast, [&](uint16_t* planes) {
      ColorCorrection::ApplyFilmColor(planes, width, height, film.film);
      ColorCorrection::GrayWorldWhiteBalance(planes, width, height);
      ColorCorrection::StretchTo16Bit(planes, width, height);
    });
    const bool identical = reference == fast;
    failures += !identical;
    std::printf("colour chain %-9s %dx%d: reference %.1f ms, library %.1f ms, ratio %.2fx, %s\n", film.name, width,
                height, referenceSeconds * 1e3, fastSeconds * 1e3, referenceSeconds / fastSeconds,
                identical ? "bit-identical" : "DIFFERENT");
  }
  return failures ? 1 : 0;
}
