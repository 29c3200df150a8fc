// The scanner save: after a scan through the vendor's COM server, the roll it holds becomes a full-roll TIFF in a
// new roll folder, optionally its corrected positive, and then the frames of that TIFF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "output/save_result.h"
#include "scanner/com_context.h"

namespace SavePipeline {

// Starts the save on the background thread "SaveWorker" and returns at once; the run ends, as every run, with one
// SetStatus (WM_SAVE_DONE), which carries the caller's RunTag. Clears a pending cancel first. While another run is active the request is refused with
// kBusyText. The context is a copy; the bridge refuses its calls once its connection is shut down.
void SaveFramesAsync(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                     const std::string& film, const std::string& iso, const std::string& notes);

// The save itself, on the caller's thread: "No COM context" without touching anything; otherwise the save log is
// emptied, the roll folder made, the full roll fetched (its failure ends the run), the corrected positive written
// when the preference asks for it, and the frames saved with the tail-first source "scanner".
SaveResult RunSave(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                   const std::string& film, const std::string& iso, const std::string& notes);

}  // namespace SavePipeline
