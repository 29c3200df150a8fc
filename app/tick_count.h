// The program's 32-bit millisecond tick: a monotonic count that wraps about every 49.7 days. Intervals are taken as
// the unsigned difference of two ticks, which stays right across a wrap.
#pragma once

#include <cstdint>

namespace PakonScan {

uint32_t TickCount32();

// Test seam: replaces the tick until called again with nullptr.
using TickFn = uint32_t (*)();
void SetTickCountForTest(TickFn tick);

}  // namespace PakonScan
