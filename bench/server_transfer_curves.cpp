// Applying learnt transfer curves to a 6-megapixel window (every sample through its channel's 16384-entry table),
// against memcpy of the same buffer. Target: no slower than three memcpy passes (ratio >= 0.33).
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "server/transfer_curves.h"

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int32_t width = smoke ? 1000 : 3000, height = smoke ? 600 : 2000;
  const int repeats = smoke ? 3 : 10;
  const size_t samples = size_t{3} * width * height;
  Bench::QuietConsole quiet;
  std::mt19937 random(5);
  std::vector<uint16_t> source(samples), work(samples), copy(samples);
  for (uint16_t& s : source) s = static_cast<uint16_t>(random() & 0x3FFF);
  std::vector<uint8_t> reference(samples);
  for (size_t i = 0; i < samples; ++i) reference[i] = static_cast<uint8_t>(source[i] >> 6);
  const TransferCurves::Curves curves =
      TransferCurves::BuildCurves(source.data(), reference.data(), static_cast<int64_t>(samples), width, height);

  const double memcpySeconds =
      Bench::BestSeconds(repeats, nullptr, [&] { std::memcpy(copy.data(), source.data(), samples * 2); });
  const double applySeconds = Bench::BestSeconds(
      repeats, [&] { work = source; }, [&] { TransferCurves::ApplyCurves(work.data(), width, height, curves); });
  std::printf("transfer curves on %dx%d (%zu samples)\n", width, height, samples);
  Bench::Report("ApplyCurves vs memcpy of the buffer", memcpySeconds / applySeconds, 1.0 / 3, applySeconds,
                memcpySeconds);
  return 0;
}
