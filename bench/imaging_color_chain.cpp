// The per-frame colour chain (film type, gray-world white balance, stretch to 16 bit) against the plain
// one-sample-at-a-time reference, for each film type, on a frame of 3000 x 2000 ("--smoke": 1200 x 800). The
// library's output must be bit-identical; target: at least twice as fast.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/film_conversion.h"
#include "imaging/white_balance.h"
#include "tests/imaging/color_reference.h"
#include "tests/imaging/planar_image.h"

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int width = smoke ? 1200 : 3000, height = smoke ? 800 : 2000, repeats = smoke ? 1 : 5;
  Bench::QuietConsole quiet;
  ColorCorrection::BuildDensityLut();
  // The save pipeline hands the chain 16-bit scanner values shifted down to 14 bits.
  const PlanarImage image = MakeSceneImage(width, height, 0, 16383, 1);
  const struct {
    const char* name;
    FilmColor film;
  } kFilms[] = {{"negative", FilmColor::ColorNegative},
                {"reversal", FilmColor::ColorReversal},
                {"b&w", FilmColor::BW},
                {"b&w c-41", FilmColor::BWC41}};
  int failures = 0;
  for (const auto& film : kFilms) {
    std::vector<uint16_t> reference, fast;
    const double referenceSeconds = Bench::BestSeconds(
        repeats, [&] { reference = image.samples; },
        [&] { ColorReference::FrameChain(reference.data(), width, height, static_cast<int>(film.film)); });
    const double fastSeconds = Bench::BestSeconds(
        repeats, [&] { fast = image.samples; },
        [&] {
          ColorCorrection::ApplyFilmColor(fast.data(), width, height, film.film);
          ColorCorrection::GrayWorldWhiteBalance(fast.data(), width, height);
          ColorCorrection::StretchTo16Bit(fast.data(), width, height);
        });
    const bool identical = reference == fast;
    failures += !identical;
    std::printf("colour chain, %s, %dx%d: %s\n", film.name, width, height,
                identical ? "bit-identical to the reference" : "DIFFERENT FROM THE REFERENCE");
    Bench::Report(std::string("colour chain (") + film.name + ") vs plain reference", referenceSeconds / fastSeconds,
                  2.0, fastSeconds, referenceSeconds);
  }
  return failures ? 1 : 0;
}
