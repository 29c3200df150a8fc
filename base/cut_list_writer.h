// Capture-mode sound recorder. It also owns the program's clock, which the log writer and the screenshot logger
// share, so that every capture artefact lines up on one time base.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace CutListWriter {

// The recorder of the sounds played in capture mode: one JSON line per sound event in "cutlist.jsonl" and every
// clip as a WAV file beside it. Outside capture mode it is never opened and every call does nothing. Every call
// is serialised by one lock, so any thread may report.

// Creates the folder (with its parents) and a fresh "cutlist.jsonl" there; logs "[CUTLIST] Writing to <path>", or
// "[CUTLIST] Init failed: <reason>" and stays closed.
void Init(const std::string& directoryUtf8);
bool IsActive();
void OneShot(std::string_view label, std::string_view fileName);
void LoopStart(std::string_view label, std::string_view fileName);
void LoopStop(std::string_view label);
// Writes the clip once per opening; keeps the first bytes registered under a file name. A failed write is
// retried by the next call with that name.
void RegisterClip(std::string_view fileName, std::span<const uint8_t> bytes);
// Closes the file and forgets the folder and the stored clips; later events are dropped. Logs
// "[CUTLIST] Shutdown" when it was open.
void Shutdown();

// Current UTC time as whole Unix milliseconds (fractions truncated).
int64_t NowMs();

// Test seam: replaces the clock until called again with nullptr.
using ClockFn = int64_t (*)();
void SetClockForTest(ClockFn clock);

}  // namespace CutListWriter
