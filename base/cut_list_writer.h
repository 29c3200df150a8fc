// Capture-mode sound recorder. It also owns the program's clock, which the log writer and the screenshot logger
// share, so that every capture artefact lines up on one time base.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace CutListWriter {

// The recorder of the sounds played in capture mode. Outside capture mode it is never opened and every call does
// nothing. Safe from any thread.
bool IsActive();
void OneShot(std::string_view label, std::string_view fileName);
void LoopStart(std::string_view label, std::string_view fileName);
void LoopStop(std::string_view label);
// Keeps the first bytes registered under a file name.
void RegisterClip(std::string_view fileName, std::span<const uint8_t> bytes);
void Shutdown();

// Current UTC time as whole Unix milliseconds (fractions truncated).
int64_t NowMs();

// Test seam: replaces the clock until called again with nullptr.
using ClockFn = int64_t (*)();
void SetClockForTest(ClockFn clock);

}  // namespace CutListWriter
