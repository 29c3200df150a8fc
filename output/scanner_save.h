// The scanner save: after a scan through the vendor's COM server, the roll it holds becomes a full-roll TIFF in a
// new roll folder, optionally its corrected positive, and then the frames of that TIFF.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "output/save_result.h"
#include "scanner/com_context.h"

namespace SavePipeline {

// The run's end when the server gave no window of the roll (every one refused, or with a header that does not fit).
inline constexpr const char* kNoPictureText = "No picture from the scanner: every window of the roll was refused";

// Runs `body` on a new background thread named `name`. The program's starter keeps the thread under its exit
// policy (signalled, waited for with a bound); `body` never throws.
using ThreadStarter = std::function<void(const std::string& name, std::function<void()> body)>;

// Starts the save on the background thread "SaveWorker" (through `start`) and returns at once; the run ends, as
// every run, with one SetStatus (WM_SAVE_DONE), which carries the caller's RunTag. Clears a pending cancel first.
// While another run is active the request is refused with kBusyText and false is returned: nothing of the roll was
// saved, so the caller must keep the server's save group. The context is a copy; the bridge refuses its calls once
// its connection is shut down.
bool SaveFramesAsync(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                     const std::string& film, const std::string& iso, const std::string& notes,
                     const ThreadStarter& start);

// The save itself, on the caller's thread: "No COM context" without touching anything; otherwise the save log is
// emptied, the roll folder made, the full roll fetched (its failure, or any window not stored, ends the run without
// frames: see kNoPictureText), the corrected positive written when the preference asks for it, and the frames saved
// with the tail-first source "scanner".
SaveResult RunSave(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                   const std::string& film, const std::string& iso, const std::string& notes);

}  // namespace SavePipeline
