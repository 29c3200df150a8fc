// The strip route's conversion of little-endian tile samples to big-endian, against memcpy of the same bytes
// (the machine's copy bandwidth), on 64 KiB chunks as the route converts them and on a whole 36 MB tile. The
// conversion must also be right. Target: at least half of memcpy's speed.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "server/sample_order.h"

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const size_t bytes = smoke ? (size_t{4} << 20) : size_t{3000} * 2000 * 3 * 2;
  const int repeats = smoke ? 3 : 15;
  std::vector<uint8_t> in(bytes + 1), out(bytes + 1);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + 7);

  // Odd source offset: a vendor header may end on any byte.
  CopyLe16ToBe16(out.data(), in.data() + 1, bytes / 2);
  bool right = true;
  for (size_t i = 0; i < bytes / 2 && right; ++i)
    right = out[2 * i] == in[2 * i + 2] && out[2 * i + 1] == in[2 * i + 1];
  std::printf("byte swap of %zu bytes: %s\n", bytes, right ? "right" : "WRONG");

  const size_t chunk = 65536;
  const double copy = Bench::BestSeconds(repeats, nullptr, [&] {
    for (size_t at = 0; at + chunk <= bytes; at += chunk) std::memcpy(out.data() + at, in.data() + 1 + at, chunk);
  });
  const double swap = Bench::BestSeconds(repeats, nullptr, [&] {
    for (size_t at = 0; at + chunk <= bytes; at += chunk)
      CopyLe16ToBe16(out.data() + at, in.data() + 1 + at, chunk / 2);
  });
  Bench::Report("byte swap in 64 KiB chunks vs memcpy", copy / swap, 0.5, swap, copy);
  const double wholeCopy = Bench::BestSeconds(repeats, nullptr, [&] { std::memcpy(out.data(), in.data() + 1, bytes); });
  const double wholeSwap =
      Bench::BestSeconds(repeats, nullptr, [&] { CopyLe16ToBe16(out.data(), in.data() + 1, bytes / 2); });
  Bench::Report("byte swap of a whole tile vs memcpy", wholeCopy / wholeSwap, 0.5, wholeSwap, wholeCopy);
  return right ? 0 : 1;
}
