// The roll that the vendor's COM server holds, pulled window by window into one big-endian 16-bit RGB TIFF: the
// full-roll TIFF of a scan made through the server, which the frame save then cuts like any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scanner/com_context.h"

namespace SavePipeline {

// Columns of one window fetched from the server.
inline constexpr int32_t kServerWindowColumns = 3000;
// The control word of the 16-bit rendering.
inline constexpr int32_t kServerSaveControl = 0xC80;

// The windows a strip of `stripLength` columns is fetched in (0 for none or a negative length).
int64_t ServerWindowCount(int32_t stripLength);

// Writes path (replacing it, through path + kPartialFileSuffix): windows of at most 3000 columns, left to right, each
// rendered by the server into a lent block and stored as samples x 4; a window the server refuses, or whose buffer
// header does not fit the block, stays black and the run goes on. Nothing happens without a context. Throws on file
// errors and when the program's exit (s_exiting) stops the fetch before the last window (the partial file is
// closed and remains; path is untouched), and, before creating any file, for a strip that a classic TIFF cannot
// hold (height above 65,535 or a file of 4 GiB or more) or negative sizes. Returns the count of windows stored from the server (0 without a
// context). Thread: the save worker; the vendor calls are serialised by the bridge.
int64_t WriteFullRollTiff(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                       const std::string& path, const std::string& notes, const std::string& film,
                       const std::string& iso);

}  // namespace SavePipeline
