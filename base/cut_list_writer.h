// Capture-mode sound recorder. It also owns the program's clock, which the log writer and the screenshot logger
// share, so that every capture artefact lines up on one time base.
#pragma once

#include <cstdint>

namespace CutListWriter {

// Current UTC time as whole Unix milliseconds (fractions truncated).
int64_t NowMs();

// Test seam: replaces the clock until called again with nullptr.
using ClockFn = int64_t (*)();
void SetClockForTest(ClockFn clock);

}  // namespace CutListWriter
