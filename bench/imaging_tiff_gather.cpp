// Stripe gather against a sequential copy of the same byte count: both read every stripe twice and write the
// RGBI (8 bytes a pixel) and RGB (6 bytes a pixel) amounts. Full run: a 2000-pixel roll of 100 stripes (410 MB
// of stripes); "--smoke": 10 stripes.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <filesystem>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/tiff_gather.h"

namespace {

void Copy(const std::vector<std::string>& stripes, const std::string& target, size_t keepOf8) {
  std::vector<char> block(524288);
  std::FILE* out = std::fopen(target.c_str(), "wb");
  std::setvbuf(out, nullptr, _IOFBF, 131072);
  for (const std::string& stripe : stripes) {
    std::FILE* in = std::fopen(stripe.c_str(), "rb");
    std::setvbuf(in, nullptr, _IOFBF, 131072);
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) {
      std::fwrite(block.data(), 1, got / 8 * keepOf8, out);
    }
    std::fclose(in);
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int32_t width = 2000;
  const int32_t stripeCount = smoke ? 10 : 100;
  const int32_t lines = stripeCount * 256;
  const int repeats = smoke ? 1 : 3;
  Bench::Folder source("bench-gather-stripes");
  Bench::Folder output("bench-gather-output");
  std::vector<std::string> originals, stripes;
  std::vector<char> bytes(size_t(width) * 256 * 8);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
  for (int32_t k = 0; k < stripeCount; ++k) {
    originals.push_back(source.File("original_" + std::to_string(k) + ".bin"));
    stripes.push_back(source.File("stripe_" + std::to_string(k) + ".bin"));
    std::FILE* file = std::fopen(originals.back().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // The gather deletes its stripes: it gets hard links to the originals, made afresh before each run.
  const auto relink = [&] {
    output.Reset();
    for (int32_t k = 0; k < stripeCount; ++k) {
      std::filesystem::remove(stripes[size_t(k)]);
      std::filesystem::create_hard_link(originals[size_t(k)], stripes[size_t(k)]);
    }
  };
  std::optional<Bench::QuietConsole> quiet(std::in_place);
  const double copy = Bench::BestSeconds(repeats, relink, [&] {
    Copy(stripes, output.File("rgbi.bin"), 8);
    Copy(stripes, output.File("rgb.bin"), 6);
  });
  const double gather = Bench::BestSeconds(repeats, relink, [&] {
    TiffGather::GatherDual(stripes, lines, width, 4, output.File("rgbi.tif"), output.File("rgb.tif"), std::nullopt,
                           nullptr, nullptr);
  });
  quiet.reset();
  std::printf("GatherDual: %d stripes of %dx256 (%.0f MB read twice, %.0f MB written)\n", stripeCount, width,
              stripeCount * double(bytes.size()) / 1e6, stripeCount * double(bytes.size()) * 14 / 8 / 1e6);
  Bench::Report("gather vs sequential copy", copy / gather, 0.5, gather, copy);
  return 0;
}
